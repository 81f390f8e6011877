// SPDX-License-Identifier: MIT
#pragma once

#include "tools/monitor/Dialect.h"

#include <QByteArray>
#include <QString>

// What a telegram is, and how a clock telegram stands to the receive time and
// to the clock telegram before it. Times are local times of day; a day has
// 86400 seconds, and across midnight the nearer day counts.

enum class TelegramKind {
    LogOn,     // the clock's log-on telegram of the dialect
    Clock,     // a well-formed clock telegram
    Malformed, // begins like a clock telegram but is none, or a line cut at its limit
    Other,     // anything else
};

struct TelegramInfo {
    TelegramKind kind = TelegramKind::Other;
    int secondOfDay = -1; // the time a clock telegram names
};

TelegramInfo Classify(const QByteArray& telegram, Dialect dialect);

const char* KindName(TelegramKind kind);

// Microseconds from the start of the named second to the receive time;
// negative when the telegram came before its second began.
qint64 LatenessMicros(int namedSecondOfDay, qint64 receivedMicrosOfDay);
// The same in milliseconds.
double LatenessMs(int namedSecondOfDay, qint64 receivedMicrosOfDay);

// How many seconds the named time is after the one before, -43200..43199:
// 1 for the next second, 0 for the same, more when seconds were skipped,
// negative when the clock went back.
int SecondsAfter(int previousSecondOfDay, int secondOfDay);

// The receive time as "hh:mm:ss.mmm".
QString TimeOfDayText(qint64 microsOfDay);

// The telegram as readable text: printable ASCII as it is, backslash,
// CR, LF and tab as \\ \r \n \t, every other byte as \xHH.
QString Escaped(const QByteArray& telegram);
