// SPDX-License-Identifier: MIT
#pragma once

#include "bench/BenchSupport.h"
#include "tools/monitor/Monitor.h"

// The clock program in mode NEU, connected to a bus monitor in this process
// that notes every telegram as it arrives.
class MonitoredClock {
public:
    MonitoredClock();
    // Starts both and waits for the log-on; false, with the reason on
    // standard error, when that does not come.
    bool Start();

    Monitor monitor;
    ClockProcess clock;
};
