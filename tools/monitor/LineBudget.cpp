// SPDX-License-Identifier: MIT
#include "tools/monitor/LineBudget.h"

#include <algorithm>
#include <utility>

bool LineBudget::Take(qint64 nowMs) {
    // The first call has no earlier time to refill from. Later ones add the elapsed share, 2500 ms
    // of 10000 giving a quarter of a line.
    if (atMs_ >= 0)
        lines_ = std::min<double>(burst_, lines_ + double(nowMs - atMs_) / double(refillMs_));
    atMs_ = nowMs;
    if (lines_ >= 1) {
        lines_ -= 1;
        return true;
    }
    ++counted_;
    return false;
}

int LineBudget::TakeCounted() {
    return std::exchange(counted_, 0);
}
