// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/LinkWatch.h"

#include <chrono>
#include <cstdint>
#include <deque>

// The fresh-data rule of LinkWatch.h, decided from counts of bytes: data
// given with a time by which it must have arrived (a clock telegram names a
// second, and is wrong once that second is over) either has been
// acknowledged kResetAhead before that time, or the connection ends then.
// Bytes count from the connection's first, as given to it in order.
class DeliveryDeadlines {
public:
    using Clock = LinkWatch::Clock;
    // A retransmission that left just before the reset still arrives in time
    // on a local network, and the reset leaves before the system's next one
    // could: once it has gone, nothing of the connection can arrive late.
    static constexpr std::chrono::milliseconds kResetAhead{100};

    // Data given at `now` that must arrive by `by` can still be watched:
    // more than kResetAhead is left. Data that cannot is better not given.
    static bool Reachable(Clock::time_point by, Clock::time_point now) {
        return by - now > kResetAhead;
    }

    // The first `through` bytes must arrive by `by`.
    void MustArrive(std::uint64_t through, Clock::time_point by);
    // What `acknowledged` bytes at `now` mean: lost when data that is due is
    // unacknowledged at its reset time; else when to look again, or healthy
    // when nothing is due any more.
    LinkWatch::Verdict Judge(std::uint64_t acknowledged, Clock::time_point now);
    void Reset() { due_.clear(); }
    bool Empty() const { return due_.empty(); }

private:
    struct Due {
        std::uint64_t through;
        Clock::time_point resetAt;
    };
    // In the order given; a later deadline never comes before an earlier
    // one's bytes, so the front is always the first to come due.
    std::deque<Due> due_;
};
