// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QByteArray>

// True when what the clock sent is one log-on telegram followed by clock
// telegrams of consecutive seconds, at least `clockTelegrams` of them. Read
// with the bus monitor's own framing and checks.
inline bool IsLogOnThenClock(const QByteArray& stream, TZLVBusModus mode, int clockTelegrams) {
    const Dialect dialect = mode == zmAlt ? Dialect::Alt : Dialect::Neu;
    TelegramFramer framer(dialect);
    int position = 0;
    int logOns = 0;
    int clock = 0;
    int previous = -1;
    for (const QByteArray& telegram : framer.Feed(stream)) {
        const TelegramInfo info = Classify(telegram, dialect);
        if (info.kind == TelegramKind::LogOn) {
            if (++logOns > 1 || position > 0)
                return false;
        } else if (info.kind != TelegramKind::Clock ||
                   (previous >= 0 && SecondsAfter(previous, info.secondOfDay) != 1)) {
            return false;
        } else {
            previous = info.secondOfDay;
            ++clock;
        }
        ++position;
    }
    return logOns == 1 && clock >= clockTelegrams;
}
