// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// What the system says of a connection at one moment: its queue, the peer's
// window, and when data last went out and an acknowledgement came in.
struct LinkReading {
    std::uint32_t unsent = 0;               // taken by the system, not sent yet
    std::uint32_t inFlight = 0;             // sent, not acknowledged yet
    std::uint32_t window = 0;               // the peer's last offered window
    std::chrono::milliseconds sinceAck{0};  // since the last acknowledgement came in
    std::chrono::milliseconds sinceSend{0}; // since our last transmission (or retransmission)

    bool Takes(std::uint64_t bytes) const { return inFlight + bytes <= window; }
};

// The rules by which a connection counts as lost although the system has not
// given up on it (it would, after a quarter of an hour), decided from
// readings, so that they stand in one place and are tested without waiting.
// ConnectionWatch carries them out on a live connection.
//
//   unacknowledged  data is in flight, nothing has been acknowledged for
//                   AckTimeout, and our last transmission (the system
//                   retransmits meanwhile) has gone unanswered for
//                   kAnswerTime: the peer is gone. A peer that is alive but
//                   does not read answers every probe with a zero window and
//                   keeps its connection, however long.
//   held back       data that the peer has room for stays unsent, with
//                   nothing in flight, for AckTimeout from the first send
//                   since the reading before: its route takes nothing (a
//                   blackhole or prohibit route), and it would arrive too
//                   late to be of use.
//   idle peer       with nothing in flight or queued the system sends
//                   nothing, so it asks: keepalive probes from KeepIdle on,
//                   one every KeepInterval, KeepCount unanswered end it. The
//                   system carries this rule out itself.
//   own address     this machine's address of the connection leaves every
//                   interface (a lease that moved, a VPN that ended): nothing
//                   can reach the peer from it any more, so the connection
//                   ends at once (10049). AddressWatch carries this rule out.
//
//   fresh data      data given with a time by which it must arrive (a
//                   clock telegram is wrong once its second is over) and
//                   still unacknowledged shortly before that time: the
//                   connection ends then, with a reset, before the system
//                   could retransmit it late (10060). DeliveryDeadlines
//                   decides this rule.
//   carrier         the card that the connection's route leaves by has no
//                   carrier (a pulled cable, a switch port down): nothing is
//                   given to the system while it has none, and what is
//                   unacknowledged when it goes ends the connection at once
//                   (10050). The system would hold its retransmission until
//                   the link came back and then deliver it, late, ahead of
//                   the reset. AddressWatch tells of the carrier.
//
// A connection lost by the first two rules ends with 10060, and what is still
// queued for it goes with it. Anything else is healthy. The system's own
// TCP_USER_TIMEOUT cannot carry out the first rule: Linux applies it to the
// window probes of a peer that does not read, and would end exactly that
// connection.
class LinkWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Longer than any round trip on a network where the peer is alive.
    static constexpr std::chrono::milliseconds kAnswerTime{500};
    static constexpr std::chrono::seconds kKeepInterval{1};
    static constexpr int kKeepCount = 3;

    struct Verdict {
        enum class Kind { Healthy, LookAgain, Lost } kind = Kind::Healthy;
        std::chrono::milliseconds in{0}; // for LookAgain
        bool operator==(const Verdict&) const = default;
    };

    // Zero leaves the judgement to the system: every reading is healthy.
    explicit LinkWatch(std::chrono::milliseconds ackTimeout = {}) : ackTimeout_(ackTimeout) {}

    std::chrono::milliseconds AckTimeout() const { return ackTimeout_; }
    // Keepalive asks from the acknowledgement time on, in whole seconds.
    std::chrono::seconds KeepIdle() const;

    // Data was given to the system at `now`.
    void Sent(Clock::time_point now) {
        if (!firstUnjudgedSend_)
            firstUnjudgedSend_ = now;
    }
    // A new connection: nothing of the last one counts.
    void Reset() {
        heldSince_.reset();
        firstUnjudgedSend_.reset();
    }

    // Whether `length` more bytes would leave at once: nothing is held
    // back, and the peer's window has room.
    static bool WouldLeaveAtOnce(const LinkReading& reading, std::size_t length);
    // What the reading at `now` means, and when to look again.
    Verdict Judge(const LinkReading& reading, Clock::time_point now);

private:
    std::chrono::milliseconds ackTimeout_;
    // The first send since the last judgement: data found held back was
    // given to the system then at the earliest.
    std::optional<Clock::time_point> firstUnjudgedSend_;
    std::optional<Clock::time_point> heldSince_;
};
