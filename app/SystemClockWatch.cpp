// SPDX-License-Identifier: MIT
#include "app/SystemClockWatch.h"

// Polls on a timer and reports only changes; the timer first fires a full interval after
// construction, so an earlier reading takes a direct call of Check.
SystemClockWatch::SystemClockWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start(kIntervalMs);
}

void SystemClockWatch::Check() {
    const ClockSyncReading reading = Reader();
    const bool synchronised = IsSynchronised(reading);
    if (checked_ && synchronised == synchronised_)
        return;
    checked_ = true;
    synchronised_ = synchronised;
    if (OnChange)
        OnChange(synchronised, reading);
}
