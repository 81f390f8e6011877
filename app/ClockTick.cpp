// SPDX-License-Identifier: MIT
#include "app/Accessibility.h"
#include "app/AppLog.h"
#include "app/MainForm.h"
#include "bus/ZweiStellig.h"

#include <QScopeGuard>
#include <chrono>

// Runs right after each new second of the wall clock, and does something
// when it sees a new time. Any difference counts, so a clock set back shows
// and sends the earlier time as well.
void TMainForm::SekundenTimerTimer(WallClockTimer& /*Sender*/) {
    TimeOfDay jetzt = ZeitQuelle();
    if (IstLetzteZeit(jetzt))
        return;
    // A new second is the moment to take a change of the machine's time
    // zone that the watch was told of: the new zone shows in this very
    // second, and a second without one costs nothing.
    if (const auto zone = Zeitzone.Check(); zone && zone->fault) {
        qCWarning(lcClock, "%s: the time zone stays %s until it can be read",
                  ZoneFileFaultText(*zone->fault).c_str(), zone->zone.c_str());
    } else if (zone) {
        qCInfo(lcClock, "time zone changed to %s", zone->zone.c_str());
        jetzt = ZeitQuelle();
        if (IstLetzteZeit(jetzt))
            return;
    }

    // A send error leaves the tick here, with the time not stored: the next
    // tick finds a change again and sends its own time. The telegram is of
    // use until its second is over, counted from when that second began.
    sekundenBeginn_ =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(jetzt.millisecond);
    const auto vergessen = qScopeGuard([this] { sekundenBeginn_.reset(); });
    SendeZLVBusUhr(jetzt.hour, jetzt.minute, jetzt.second);
    const bool neueMinute = jetzt.hour != LetzteStunde || jetzt.minute != LetzteMinute;
    LetzteStunde = jetzt.hour;
    LetzteMinute = jetzt.minute;
    LetzteSekunde = jetzt.second;
    UhrL.SetCaption(UhrzeitText(jetzt.hour, jetzt.minute, jetzt.second));
    // Assistive clients hear of the time once a minute, as of a desktop's
    // clock; every second would drown whatever else they say.
    if (neueMinute)
        AnnounceTimeShown(UhrL);
}

bool TMainForm::IstLetzteZeit(const TimeOfDay& zeit) const {
    return zeit.hour == LetzteStunde && zeit.minute == LetzteMinute && zeit.second == LetzteSekunde;
}
