// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// What this process holds and has used, read from /proc/self: the figures a
// clock that runs for months must keep flat.
struct SelfUsage {
    long rssKiB = 0;
    int descriptors = 0;
    int threads = 0;
    double cpuSeconds = 0;
    long logLines = 0; // messages the clock's categories have written so far
};

SelfUsage UsageNow();
// The same of another process; its log lines are not known here.
SelfUsage UsageOfProcess(long pid);

// From now on every message of every category is counted and dropped, as if
// written to the log: the clock's categories are all switched on.
void CountLogLines();
// The last message counted, for a look at what the log is made of.
QString LastLogLine();
