// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// Decides which of a stream of like lines (a datagram ignored, a probe
// answered) are printed. A flood of them would be a line each, thousands a
// second; instead the first few of a run are printed at once, then one more
// each refillMs at most, and the rest are counted for a line that says how
// many. So a clock's probe a second is printed every time, and a flood makes
// a few lines a minute.
class LineBudget {
public:
    LineBudget(int burst, qint64 refillMs) : burst_(burst), refillMs_(refillMs), lines_(burst) {}

    // Whether the line seen at nowMs (a monotonic time) is printed; when
    // not, it is counted.
    bool Take(qint64 nowMs);
    // The lines counted since the last call.
    int TakeCounted();

private:
    int burst_;
    qint64 refillMs_;
    double lines_;
    qint64 atMs_ = -1;
    int counted_ = 0;
};
