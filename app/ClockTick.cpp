// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/ZweiStellig.h"

// Runs at every half second of the wall clock; only the first tick that sees
// a new time does anything. Any difference counts, so a clock set back shows
// and sends the earlier time as well.
void TMainForm::SekundenTimerTimer(WallClockTimer& /*Sender*/) {
    const TimeOfDay jetzt = ZeitQuelle();
    if (jetzt.hour == LetzteStunde && jetzt.minute == LetzteMinute && jetzt.second == LetzteSekunde)
        return;

    // A send error leaves the tick here: the next tick finds the same change
    // and tries again.
    SendeZLVBusUhr(jetzt.hour, jetzt.minute, jetzt.second);
    LetzteStunde = jetzt.hour;
    LetzteMinute = jetzt.minute;
    LetzteSekunde = jetzt.second;
    UhrL.SetCaption(ZweiStellig(jetzt.hour) + ":" + ZweiStellig(jetzt.minute) + ":" +
                    ZweiStellig(jetzt.second));
}
