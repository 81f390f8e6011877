// SPDX-License-Identifier: MIT
#include "bench/MonitoredClock.h"
#include "tests/support/FarServer.h"
#include "tests/support/SecondHost.h"

#include <cstdio>

namespace {

// Pairs the clock program with a monitor in this same process, so a bench can read the totals
// directly. The monitor starts first because the clock must be given its port. Both waits run the
// event loop, so the monitor can take in telegrams meanwhile.
Monitor::Options OnLoopback() {
    Monitor::Options options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    return options;
}

} // namespace

MonitoredClock::MonitoredClock() : monitor(OnLoopback(), [](const QString&) {}) {}

bool MonitoredClock::Start() {
    QString error;
    if (!monitor.Start(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    if (!clock.Start(monitor.Port()) ||
        !WaitUntil([&] { return monitor.Totals().logOns == 1; }, 5000)) {
        std::fprintf(stderr, "the clock did not connect and log on\n");
        return false;
    }
    return true;
}

bool MonitoredClock::WaitForTelegrams(int count, int timeoutMs) {
    // The target is fixed from the total at the time of the call: with 40 telegrams so far and a
    // count of 5, the wait ends at 45.
    const int until = monitor.Totals().clockTelegrams + count;
    if (WaitUntil([&] { return monitor.Totals().clockTelegrams >= until; }, timeoutMs))
        return true;
    std::fprintf(stderr, "the clock sends no telegrams\n");
    return false;
}

bool ServeFromSecondHost(SecondHost& host, std::unique_ptr<Monitor>& monitor) {
    return Succeeded("second host", host.Create()) &&
           Succeeded("monitor", ServeOnFarHost(host, monitor));
}
