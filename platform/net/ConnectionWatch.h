// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/AddressWatch.h"
#include "platform/net/CarrierReader.h"
#include "platform/net/DeliveryDeadlines.h"
#include "platform/net/LinkWatch.h"
#include "platform/net/RouteLookup.h"
#include "platform/net/SocketAddress.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Watches one established TCP connection for the losses the system would
// notice only after a quarter of an hour, by the rules in LinkWatch.h: it is
// started with the connection's descriptor, told of each send, and stopped at
// teardown, and it reports a loss once, with its error number, through one
// callback from the message loop.
//
// A send that finds nothing older outstanding moves the deadline to
// AckTimeout after itself; one that finds older data outstanding judges and
// may only bring the deadline forward; when the deadline comes, the rules
// judge a reading and say when to look again. So a healthy link that carries
// data costs no wake-up of its own. Data that must arrive by a time is
// looked at once, shortly before that time (DeliveryDeadlines): a wake-up a
// second for a clock telegram. The idle-peer rule is handed to the system's
// keepalive, the own-address rule and the carrier's announcements to
// AddressWatch; the carrier is read off the message loop (CarrierReader).
//
// The socket is asked only where the answer can change what is done: one
// queue reading after each send serves the acknowledgement rules and the
// deadline of the data just given, and a later question whether data would
// leave at once needs no call while that reading found nothing queued and
// the data fits the window the peer last offered.
class ConnectionWatch {
public:
    using Lost = std::function<void(std::uint16_t code)>;

    explicit ConnectionWatch(Lost lost);
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // How long sent data may stay unacknowledged; zero leaves it to the
    // system. Takes effect with the next Start().
    void SetAckTimeout(std::chrono::milliseconds timeout) { rules_ = LinkWatch(timeout); }

    // Watches the connection on `fd`, whose own address is `local`.
    void Start(int fd, const SocketAddress& local);
    // `bytes` were given to the system just now.
    void Sent(std::size_t bytes);
    // The connection's first `through` bytes, counted from its first as the
    // caller gives them, must arrive by `by`, or the connection ends before
    // they could arrive later.
    void MustArrive(std::uint64_t through, DeliveryDeadlines::Clock::time_point by);
    void Stop();

    // Whether `length` bytes given now would leave at once: the card the
    // route leaves by has a carrier, nothing given earlier is still unsent,
    // and the peer's window has room. True where the system cannot tell.
    // Asks the system only where the last readings cannot tell; changes
    // nothing but what it remembers of them.
    bool WouldLeaveAtOnce(std::size_t length) const;
    // Bytes given to the system since Start().
    std::uint64_t Handed() const { return handed_; }
    // Whether the last connection watched was lost because data was not
    // acknowledged by its time (fresh-data rule).
    bool LostToDeadline() const { return lostToDeadline_; }

private:
    // Empty when the system cannot tell.
    std::optional<LinkReading> Read() const;
    void OnDeadline();
    // Bytes of the connection that the peer has acknowledged; nothing when
    // the system cannot tell.
    std::optional<std::uint64_t> Acknowledged() const;
    void ArmDue(DeliveryDeadlines::Clock::time_point now,
                std::optional<std::uint64_t> acknowledged);
    void OnDue();
    bool CarrierUp() const;
    // An announcement of the card: its carrier, or nothing when
    // announcements were lost.
    void OnCarrierAnnounced(std::optional<bool> carrier);
    // Bytes the system holds, sent or not, until acknowledged; remembered
    // where that shows nothing queued.
    std::optional<int> Queued() const;
    void SetIdlePeerProbes() const;
    void SetThinStreamRetransmits() const;
    void WatchOwnAddress(const SocketAddress& local);
    void WatchCarrier(const SocketAddress& local);

    Lost lost_;
    int fd_ = -1;
    LinkWatch rules_;
    QObject context_;
    QTimer deadline_;
    AddressWatch addressWatch_;
    std::uint64_t handed_ = 0;
    bool lostToDeadline_ = false;
    DeliveryDeadlines due_;
    QTimer dueTimer_;
    // The card the route to the peer leaves by; empty when unknown.
    std::optional<RouteInterface> card_;
    CarrierReader carrier_;
    std::optional<bool> announcedCarrier_; // the card's last announcement
    // What the readings showed, kept so that they need not be repeated:
    // Handed() when a reading found nothing queued (the queue grows only by
    // what is given), and the stream's byte up to which the window the peer
    // last offered reaches (Linux never takes back a window it offered).
    mutable std::optional<std::uint64_t> clearAt_;
    mutable std::optional<std::uint64_t> windowEdge_;
    // The queue read right after the last send, at Handed() then.
    struct AfterSend {
        std::uint64_t handed;
        int queued;
    };
    std::optional<AfterSend> afterSend_;
};
