// SPDX-License-Identifier: MIT
#pragma once

#include "bench/BenchSupport.h"
#include "tools/monitor/Monitor.h"

#include <memory>

class SecondHost;

// The clock program in mode NEU, connected to a bus monitor in this process
// that notes every telegram as it arrives.
class MonitoredClock {
public:
    MonitoredClock();
    // Starts both and waits for the log-on; false, with the reason on
    // standard error, when that does not come.
    bool Start();
    // Waits for `count` more clock telegrams than have come so far; false,
    // with the reason on standard error, when they do not come in time.
    bool WaitForTelegrams(int count, int timeoutMs);

    Monitor monitor;
    ClockProcess clock;
};

// Makes `host` and starts the monitor there as the bus server, across a veth
// pair from the clock; false, with the reason on standard error, when either
// cannot be made.
bool ServeFromSecondHost(SecondHost& host, std::unique_ptr<Monitor>& monitor);
