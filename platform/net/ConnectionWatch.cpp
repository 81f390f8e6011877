// SPDX-License-Identifier: MIT
#include "platform/net/ConnectionWatch.h"

#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketErrors.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <linux/tcp.h> // its tcp_info: the send window and unsent bytes
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

ConnectionWatch::ConnectionWatch(Lost lost) : lost_(std::move(lost)) {
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, &context_, [this] { OnDeadline(); });
    // A tenth of a second before the data's time: a coarse timer could
    // fire after the system's next retransmission.
    dueTimer_.setSingleShot(true);
    dueTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&dueTimer_, &QTimer::timeout, &context_, [this] { OnDue(); });
}

void ConnectionWatch::Start(int fd, const SocketAddress& local) {
    Stop();
    fd_ = fd;
    lostToDeadline_ = false;
    SetIdlePeerProbes();
    SetThinStreamRetransmits();
    WatchOwnAddress(local);
    WatchCarrier(local);
}

void ConnectionWatch::Stop() {
    fd_ = -1;
    deadline_.stop();
    dueTimer_.stop();
    addressWatch_.Stop();
    rules_.Reset();
    due_.Reset();
    handed_ = 0;
    card_.reset();
    carrier_.Follow({});
    announcedCarrier_.reset();
    clearAt_.reset();
    windowEdge_.reset();
    afterSend_.reset();
}

// A send after which nothing older is outstanding found the link healthy: the
// rules start over from it, and the deadline moves to AckTimeout after it, so
// that a link that carries data and has it acknowledged never wakes the
// watch. Where older data is outstanding, the deadline it set stands unless a
// rule comes due sooner.
void ConnectionWatch::Sent(std::size_t bytes) {
    if (fd_ < 0)
        return;
    handed_ += bytes;
    if (bytes == 0 || rules_.AckTimeout().count() <= 0)
        return;
    const LinkWatch::Clock::time_point now = LinkWatch::Clock::now();
    // What the system holds, sent or not, until acknowledged: one call
    // tells the healthy case, the usual one, and serves the data's own
    // deadline (MustArrive) as well.
    const std::optional<int> queued = Queued();
    if (queued)
        afterSend_ = AfterSend{handed_, *queued};
    if (queued && static_cast<std::size_t>(*queued) <= bytes) {
        rules_.Reset();
        rules_.Sent(now);
        deadline_.start(rules_.AckTimeout());
        return;
    }
    rules_.Sent(now);
    std::chrono::milliseconds in = rules_.AckTimeout();
    if (const std::optional<LinkReading> reading = Read()) {
        const LinkWatch::Verdict verdict = rules_.Judge(*reading, now);
        if (verdict.kind == LinkWatch::Verdict::Kind::Lost)
            in = std::chrono::milliseconds(0); // told from the message loop, not from a send
        else if (verdict.kind == LinkWatch::Verdict::Kind::LookAgain)
            in = verdict.in;
    }
    if (!deadline_.isActive() || deadline_.remainingTimeAsDuration() > in)
        deadline_.start(in);
}

void ConnectionWatch::MustArrive(std::uint64_t through, DeliveryDeadlines::Clock::time_point by) {
    if (fd_ < 0)
        return;
    due_.MustArrive(through, by);
    // The reading right after the send tells as much as one now: what was
    // acknowledged then is at most what is now.
    std::optional<std::uint64_t> acknowledged;
    if (afterSend_ && afterSend_->handed == handed_ && afterSend_->queued >= 0 &&
        static_cast<std::uint64_t>(afterSend_->queued) <= handed_)
        acknowledged = handed_ - static_cast<std::uint64_t>(afterSend_->queued);
    else
        acknowledged = Acknowledged();
    afterSend_.reset();
    ArmDue(DeliveryDeadlines::Clock::now(), acknowledged);
}

std::optional<int> ConnectionWatch::Queued() const {
    int queued = 0;
    if (fd_ < 0 || ioctl(fd_, SIOCOUTQ, &queued) < 0 || queued < 0)
        return std::nullopt;
    if (queued == 0)
        clearAt_ = handed_;
    return queued;
}

std::optional<std::uint64_t> ConnectionWatch::Acknowledged() const {
    const std::optional<int> queued = Queued(); // sent or not, until acknowledged
    if (!queued || static_cast<std::uint64_t>(*queued) > handed_)
        return std::nullopt;
    return handed_ - static_cast<std::uint64_t>(*queued);
}

// Data acknowledged by now costs no wake-up: on a link whose peer answers
// within the moment (this machine's own), there is nothing to look at later.
void ConnectionWatch::ArmDue(DeliveryDeadlines::Clock::time_point now,
                             std::optional<std::uint64_t> acknowledged) {
    if (!acknowledged) {
        // Where the system cannot tell, the rule cannot be kept: said by the
        // reading's absence, as the other rules are.
        due_.Reset();
        dueTimer_.stop();
        return;
    }
    const LinkWatch::Verdict verdict = due_.Judge(*acknowledged, now);
    if (verdict.kind == LinkWatch::Verdict::Kind::Healthy)
        dueTimer_.stop();
    else
        dueTimer_.start(verdict.kind == LinkWatch::Verdict::Kind::Lost
                            ? std::chrono::milliseconds(0) // told from the message loop
                            : verdict.in);
}

void ConnectionWatch::OnDue() {
    const std::optional<std::uint64_t> acknowledged = Acknowledged();
    if (!acknowledged)
        return;
    const LinkWatch::Verdict verdict = due_.Judge(*acknowledged, DeliveryDeadlines::Clock::now());
    if (verdict.kind == LinkWatch::Verdict::Kind::LookAgain)
        return dueTimer_.start(verdict.in);
    if (verdict.kind == LinkWatch::Verdict::Kind::Lost) {
        // The reset leaves with the close, ahead of any retransmission.
        Stop();
        lostToDeadline_ = true;
        lost_(WSAETIMEDOUT);
    }
}

bool ConnectionWatch::WouldLeaveAtOnce(std::size_t length) const {
    if (!CarrierUp())
        return false;
    // Nothing queued at the last look and nothing given since: nothing waits,
    // and the window the peer offered then still has room for the data.
    if (clearAt_ && *clearAt_ == handed_ && windowEdge_ && handed_ + length <= *windowEdge_)
        return true;
    const std::optional<LinkReading> reading = Read();
    return !reading || LinkWatch::WouldLeaveAtOnce(*reading, length);
}

// Both words count: the kernel's announcement, and the driver's, read off
// the message loop shortly before each second. Either one without a
// carrier holds data back; where neither can tell, it goes.
bool ConnectionWatch::CarrierUp() const {
    if (fd_ < 0 || !card_)
        return true;
    return announcedCarrier_.value_or(true) && carrier_.Carrier().value_or(true);
}

// Without a carrier the kernel keeps what it retransmits until the link is
// back, and then sends it ahead of anything said later: data unacknowledged
// now can only arrive late, so the connection ends while the reset can still
// go first. With nothing outstanding it stays, and sends wait for the
// carrier (WouldLeaveAtOnce). Where announcements were lost, the last
// reading of the driver's word decides until the next one.
void ConnectionWatch::OnCarrierAnnounced(std::optional<bool> carrier) {
    if (fd_ < 0)
        return;
    announcedCarrier_ = carrier;
    carrier_.ReadNow();
    if (carrier ? *carrier : carrier_.Carrier().value_or(true))
        return;
    const std::optional<int> queued = Queued();
    if (queued && *queued == 0)
        return;
    Stop();
    lost_(WSAENETDOWN);
}

std::optional<LinkReading> ConnectionWatch::Read() const {
    if (fd_ < 0)
        return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0; // sent or not, until acknowledged
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) < 0 ||
        length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd ||
        ioctl(fd_, SIOCOUTQ, &queued) < 0)
        return std::nullopt;
    if (queued == 0)
        clearAt_ = handed_;
    if (queued >= 0 && static_cast<std::uint64_t>(queued) <= handed_)
        windowEdge_ = handed_ - static_cast<std::uint64_t>(queued) + info.tcpi_snd_wnd;
    LinkReading reading;
    reading.unsent = std::min(info.tcpi_notsent_bytes, static_cast<std::uint32_t>(queued));
    reading.inFlight = static_cast<std::uint32_t>(queued) - reading.unsent;
    reading.window = info.tcpi_snd_wnd;
    reading.sinceAck = std::chrono::milliseconds(info.tcpi_last_ack_recv);
    reading.sinceSend = std::chrono::milliseconds(info.tcpi_last_data_sent);
    return reading;
}

// Each rule that is open says when to look again; a loss is told once.
void ConnectionWatch::OnDeadline() {
    const std::optional<LinkReading> reading = Read();
    if (!reading)
        return;
    const LinkWatch::Verdict verdict = rules_.Judge(*reading, LinkWatch::Clock::now());
    if (verdict.kind == LinkWatch::Verdict::Kind::LookAgain)
        return deadline_.start(verdict.in);
    if (verdict.kind == LinkWatch::Verdict::Kind::Lost) {
        Stop();
        lost_(WSAETIMEDOUT);
    }
}

// The idle-peer rule, carried out by the system. Without it the connection
// still works, but a peer that vanished behind a shut window is not noticed:
// said, not hidden.
void ConnectionWatch::SetIdlePeerProbes() const {
    if (rules_.AckTimeout().count() <= 0)
        return;
    const int on = 1;
    const int idleSeconds = static_cast<int>(rules_.KeepIdle().count());
    const int intervalSeconds = static_cast<int>(LinkWatch::kKeepInterval.count());
    const int probes = LinkWatch::kKeepCount;
    if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) < 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) < 0 ||
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) < 0)
        qWarning("socket component: keepalive not set (%s): a peer that vanishes while "
                 "nothing is in flight is not noticed",
                 std::strerror(errno));
}

// A telegram a second is a thin stream: while it has so little in flight the
// system retransmits at its round-trip time, not at doubling times, so that a
// segment lost on a lossy link gets several more chances within its second.
void ConnectionWatch::SetThinStreamRetransmits() const {
    const int on = 1;
    if (setsockopt(fd_, IPPROTO_TCP, TCP_THIN_LINEAR_TIMEOUTS, &on, sizeof on) < 0)
        qWarning("socket component: thin-stream retransmits not set (%s): a lossy link ends "
                 "more connections",
                 std::strerror(errno));
}

// The carrier rule: the card is the one the route to the peer leaves by.
void ConnectionWatch::WatchCarrier(const SocketAddress& local) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) < 0)
        return;
    card_ =
        RouteInterfaceTo(SocketAddress(reinterpret_cast<const sockaddr*>(&peer), length), local);
    if (!card_) {
        qWarning("socket component: the route of the connection cannot be read: a card that "
                 "loses its carrier is noticed by the connection's silence");
        return;
    }
    carrier_.Follow(card_->name);
    addressWatch_.WatchCarrier(
        card_->index, [this](std::optional<bool> carrier) { OnCarrierAnnounced(carrier); });
}

// The own-address rule, carried out by AddressWatch.
void ConnectionWatch::WatchOwnAddress(const SocketAddress& local) {
    if (!addressWatch_.Watch(local, [this] {
            if (fd_ < 0)
                return;
            Stop();
            lost_(WSAEADDRNOTAVAIL);
        }))
        qWarning("socket component: this machine's addresses cannot be watched (%s): a "
                 "connection whose own address goes is noticed by its silence",
                 std::strerror(errno));
}
