// SPDX-License-Identifier: MIT
#pragma once

#include "bus/DiscoveryGate.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>

// Decides which refused discovery replies make a line. A stranger may send
// thousands a second: the first refusal of a run makes a line at once, a
// reason that the run has not had yet one as soon as a minute has passed
// since the last line, and while they go on a count every five minutes, by
// reason. A run ends after five quiet minutes.
class RefusedReplies {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kNewReasonEvery{1};
    static constexpr std::chrono::minutes kCountEvery{5};

    // The line that refusing `count` replies, the last from `from` (empty:
    // not known), for `reason` at `now` makes, if any.
    std::optional<std::string> Refused(DiscoveryGate::Refusal reason, const std::string& from,
                                       Clock::time_point now, long count = 1);

private:
    std::string Counts() const;

    std::array<long, DiscoveryGate::kRefusals> sinceLine_{};
    std::array<bool, DiscoveryGate::kRefusals> reported_{}; // in this run
    std::optional<Clock::time_point> lastLine_;
    std::optional<Clock::time_point> lastRefusal_;
};
