// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>

// How many datagram events a socket raises in each slice of time, and which
// (UdpSocket::SetReadLimit). In each slice:
//
//   - the first `count` datagrams are handed on, whoever sent them: the
//     budget;
//   - once the budget is spent, a sender's first datagram of the slice is
//     still handed on, and what else it sends in the slice is read and
//     dropped without an event, so that one sender's flood does not crowd out
//     another's datagram;
//   - a sender is an address, whatever its port, so that a flood buys no
//     events by changing its source port; kSenders of them are told apart in
//     a slice, budget included; a datagram from yet another stops reading;
//   - past the budget at most kReadsPastBudget datagrams are read, which
//     bounds what a flood costs; beyond them reading stops too.
//
// Stopped, the socket reads nothing until the slice is over, and what waits
// meanwhile is the system's to drop. A datagram whose sender is not known
// counts as a sender seen before.
class ReadLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSenders = 64;
    static constexpr int kReadsPastBudget = 256;

    enum class Step {
        Raise, // hand the datagram on
        Drop,  // read it and drop it, without an event
        Stop,  // leave it waiting: reading stops until SliceEnd()
    };

    // 0: no limit.
    void Set(int count, std::chrono::milliseconds slice) {
        count_ = count;
        slice_ = slice;
    }
    bool Limits() const { return count_ > 0; }

    // What to do with the datagram that waits first, from `sender`, at `now`.
    Step Next(std::optional<in_addr> sender, Clock::time_point now);
    // Whether the budget of the slice that holds `now` is spent.
    bool Spent(Clock::time_point now) const;
    // How many datagrams this slice has dropped.
    int Dropped() const { return dropped_; }
    Clock::time_point SliceEnd() const { return start_ + slice_; }
    // Starts a slice at `now`, with its budget whole and no sender seen.
    void StartSlice(Clock::time_point now);

private:
    bool Seen(in_addr sender) const;

    int count_ = 0;
    std::chrono::milliseconds slice_{1000};
    Clock::time_point start_;
    int raised_ = 0;
    int pastBudget_ = 0;
    int dropped_ = 0;
    std::array<in_addr_t, kSenders> senders_{};
    int sendersSeen_ = 0;
};
