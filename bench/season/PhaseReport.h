// SPDX-License-Identifier: MIT
#pragma once

#include "bench/season/SelfUsage.h"

#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

// One phase of the season: its usage at the start, after its warm-up (the
// first tenth of its events) and at the end, and whether anything grew after
// the warm-up: more than kRssSlackKiB of resident memory, or any descriptor
// or thread.
class PhaseReport {
public:
    static constexpr long kRssSlackKiB = 256;
    // Longest a phase may run; one that has not reached its count by then
    // stops and says how far it got.
    static constexpr double kLimitSeconds = 600;

    PhaseReport(std::string name, long count);

    void Start();
    void WarmedUp();
    void End(long reached);
    // True once the phase has run for kLimitSeconds.
    bool OutOfTime() const { return wall_.elapsed() >= kLimitSeconds * 1000; }
    long WarmUpCount() const { return count_ / 10; }
    bool Grew() const;

    // Where the figures come from: this process, unless told otherwise.
    std::function<SelfUsage()> sample = UsageNow;
    // Printed under the table: what the phase did besides its count.
    std::vector<std::string> notes;

    static void PrintHeader();
    void PrintRow() const;
    void PrintNotes() const;

private:
    std::string name_;
    long count_;
    long reached_ = 0;
    double seconds_ = 0;
    SelfUsage start_;
    SelfUsage warm_;
    SelfUsage end_;
    std::string lastLogLine_;
    QElapsedTimer wall_;
};
