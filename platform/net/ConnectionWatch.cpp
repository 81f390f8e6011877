// SPDX-License-Identifier: MIT
#include "platform/net/ConnectionWatch.h"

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
}

void ConnectionWatch::Start(int fd, const SocketAddress& local) {
    Stop();
    fd_ = fd;
    SetIdlePeerProbes();
    WatchOwnAddress(local);
}

void ConnectionWatch::Stop() {
    fd_ = -1;
    deadline_.stop();
    addressWatch_.Stop();
    rules_.Reset();
}

// A send after which nothing older is outstanding found the link healthy: the
// rules start over from it, and the deadline moves to AckTimeout after it, so
// that a link that carries data and has it acknowledged never wakes the
// watch. Where older data is outstanding, the deadline it set stands unless a
// rule comes due sooner.
void ConnectionWatch::Sent(std::size_t bytes) {
    if (fd_ < 0 || bytes == 0 || rules_.AckTimeout().count() <= 0)
        return;
    const LinkWatch::Clock::time_point now = LinkWatch::Clock::now();
    // What the system holds, sent or not, until acknowledged: one call
    // tells the healthy case, the usual one.
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) == 0 && static_cast<std::size_t>(queued) <= bytes) {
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

bool ConnectionWatch::WouldLeaveAtOnce(std::size_t length) const {
    const std::optional<LinkReading> reading = Read();
    return !reading || LinkWatch::WouldLeaveAtOnce(*reading, length);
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
