// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/AddressWatch.h"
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
// AddressWatch.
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
    // Asks the system and changes nothing.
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
    void ArmDue(DeliveryDeadlines::Clock::time_point now);
    void OnDue();
    bool CarrierUp() const;
    void OnCarrierLost();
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
};
