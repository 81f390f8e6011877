// SPDX-License-Identifier: MIT
#pragma once

#include "bench/season/PhaseReport.h"
#include "tests/support/RunningClock.h"

#include <functional>

// The clock of the season: one window with its real timers and sockets, run
// in this process, whose handlers the phases drive faster than the window's
// own pace. Its second timer keeps its real pace throughout: every tick is
// counted.
struct Season {
    Season();
    RunningClock clock;
    TMainForm& form;
    long ticks = 0;
    // Attempts that ended connected, and those that failed; losses.
    long connects = 0;
    long connectErrors = 0;
    long losses = 0;
    // Datagrams the discovery socket handed to the window.
    long datagramsRead = 0;

private:
    void Forget();
};

// Handles the window's messages until the condition holds; false when it
// still did not after the time limit.
bool Pump(const std::function<bool()>& condition, int timeoutMs);
void PumpFor(int milliseconds);

// The phases; each fills its report.
void RunCycles(Season& season, PhaseReport& report, long count);
void RunDiscovery(Season& season, PhaseReport& searching, PhaseReport& connected, long count);
void RunLookups(Season& season, PhaseReport& report, long count);
void RunNetworkChanges(Season& season, PhaseReport& report, long count);
