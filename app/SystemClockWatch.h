// SPDX-License-Identifier: MIT
#pragma once

#include "platform/time/ClockSync.h"

#include <QTimer>
#include <functional>

// Looks at the system clock's synchronisation at start and then once a
// minute, and says when it changes: the machine is the bus's time source,
// and a clock that nothing synchronises drifts unseen.
class SystemClockWatch {
public:
    static constexpr int kIntervalMs = 60'000;

    SystemClockWatch();

    // Where the reading comes from; tests put in their own.
    std::function<ClockSyncReading()> Reader = ReadClockSync;
    // Called at the first check and whenever the state changes.
    std::function<void(bool synchronised, const ClockSyncReading& reading)> OnChange;

    void Check();

private:
    QTimer timer_;
    bool checked_ = false;
    bool synchronised_ = false;
};
