// SPDX-License-Identifier: MIT
#include "platform/net/TcpClient.h"

#include "platform/net/AddressResolution.h"
#include "platform/net/DeliveryDeadlines.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketFailures.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr int kMaxReceiveChunk = 256 * 1024;

} // namespace

TcpClient::TcpClient() : TWSocket("tcp") {}

TcpClient::~TcpClient() {
    Teardown();
}

void TcpClient::SetPeer(const SocketAddress& peer) {
    SetAddr(peer.Text());
    SetPort(std::to_string(peer.Port()));
    peer_ = peer;
}

std::optional<SocketAddress> TcpClient::ParseAddr(const std::string& addr) const {
    if (peer_ && addr == peer_->Text())
        return peer_;
    return ParseHostAddress(addr);
}

void TcpClient::Open(const std::optional<SocketAddress>& address, std::uint16_t port) {
    sendQueue_.Clear();
    outcome_ = {};
    connector_.Forget();
    // The attempt is under way from here, also while a name is looked up:
    // the caller's wait runs the message loop, and the outcome arrives as
    // any other does.
    state_ = wsConnecting;
    if (!address) {
        connector_.StartLookup(Addr(), port);
        return;
    }
    try {
        connector_.Start(*address);
    } catch (const ESocketException&) {
        Teardown();
        throw;
    }
}

void TcpClient::OnConnectOutcome(int code) {
    fd_ = connector_.TakeSocket();
    // The server accepted and reset at once. Whether the reset was in before
    // the outcome was read is a matter of timing; either way the connection
    // was made, so it is reported as made and then as closed.
    const bool resetAfterAccept = code == WSAECONNRESET;
    state_ = wsConnected;
    outcome_.error = resetAfterAccept ? 0 : code;
    outcome_.peer = connector_.Peer();
    outcome_.local = LocalAddress();
    outcome_.byName = connector_.ToName();
    outcome_.nameAnswer = connector_.NameAnswer();
    outcome_.tried = connector_.Tried().size();
    if (code == 0) {
        watch_.Start(fd_.get(), outcome_.local);
        StartReading();
    }
    if (!Raise(OnSessionConnected, resetAfterAccept ? 0 : static_cast<std::uint16_t>(code)))
        return;
    if (code != 0)
        CloseSession(static_cast<std::uint16_t>(code));
}

// Kept in the outcome, with the text that Connect() would have raised.
void TcpClient::OnConnectFailed(const std::string& text) {
    Teardown();
    outcome_.failure = ESocketException(text);
}

int TcpClient::SendStr(const std::string& text) {
    if (!MaySend(text))
        return 0;
    const bool idle = PendingSendBytes() == 0;
    sendQueue_.Append(text);
    if (idle && !FlushSendQueue(true))
        return -1;
    return static_cast<int>(text.size());
}

int TcpClient::SendStr(const std::string& text, ArriveBy arriveBy) {
    if (state_ != wsConnected || text.empty())
        return SendStr(text);
    // The last thing before the bytes go to the system: whatever came
    // before in the caller's work has had its time.
    if (!DeliveryDeadlines::Reachable(arriveBy, DeliveryDeadlines::Clock::now()))
        return 0;
    const std::uint64_t through = watch_.Handed() + PendingSendBytes() + text.size();
    const std::weak_ptr<bool> alive = alive_;
    const auto session = session_;
    const int taken = SendStr(text);
    if (taken > 0 && !alive.expired() && session == session_ && state_ == wsConnected)
        watch_.MustArrive(through, arriveBy);
    return taken;
}

bool TcpClient::FlushSendQueue(bool raiseErrors) {
    const SendQueue::Drained drained = sendQueue_.DrainTo(fd_.get());
    switch (drained.end) {
    case SendQueue::Drained::End::Empty:
        writeNotifier_.setEnabled(false);
        watch_.Sent(drained.sent);
        return true;
    case SendQueue::Drained::End::Full:
        writeNotifier_.setSocket(fd_.get());
        writeNotifier_.setEnabled(true);
        watch_.Sent(drained.sent);
        return true;
    case SendQueue::Drained::End::Failed:
        break;
    }
    if (drained.error == 0 || IsBrokenConnection(drained.error)) {
        CloseSession(drained.error == 0 ? WSAECONNRESET : SocketErrorCode(drained.error));
        return false;
    }
    if (!raiseErrors) {
        CloseOnFailure("send", drained.error);
        return false;
    }
    // What was queued can no longer be trusted to leave: left open, the link
    // would stay silent behind it while it looked connected.
    const ESocketException failure = SystemCallFailure(drained.error, "send");
    CloseOnFailure("send", drained.error);
    throw failure;
}

bool TcpClient::CanSendNow(std::size_t length, std::optional<ArriveBy> arriveBy) const {
    if (state_ != wsConnected)
        return false;
    if (arriveBy && !DeliveryDeadlines::Reachable(*arriveBy, DeliveryDeadlines::Clock::now()))
        return false;
    return PendingSendBytes() == 0 && watch_.WouldLeaveAtOnce(length);
}

std::string TcpClient::ReceiveStr() {
    if (!fd_.valid())
        return {};
    int waiting = 0;
    if (ioctl(fd_.get(), FIONREAD, &waiting) < 0)
        throw SystemCallFailure(errno, "ioctl");
    if (waiting <= 0)
        return {};
    std::string data(static_cast<std::size_t>(std::min(waiting, kMaxReceiveChunk)), '\0');
    const ssize_t n = ::recv(fd_.get(), data.data(), data.size(), MSG_DONTWAIT);
    if (n < 0) {
        const int error = errno;
        if (WouldBlock(error))
            return {};
        if (IsBrokenConnection(error)) {
            CloseSession(SocketErrorCode(error));
            return {};
        }
        throw SystemCallFailure(error, "recv");
    }
    data.resize(static_cast<std::size_t>(n));
    return data;
}

void TcpClient::Readable() {
    // Readable with nothing waiting means the peer has closed or the
    // connection broke; bytes still waiting are delivered first. The
    // notifier fires again while bytes remain, so the data event is raised
    // again after its handler returns, through the message loop.
    int waiting = 0;
    if (ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        if (OnDataAvailable)
            Raise(OnDataAvailable, 0);
        else
            ReceiveStr();
        return;
    }
    char probe;
    const ssize_t n = ::recv(fd_.get(), &probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        CloseSession(0);
    else if (n < 0 && IsBrokenConnection(errno))
        CloseSession(SocketErrorCode(errno));
    else if (n < 0 && !WouldBlock(errno))
        CloseOnFailure("recv", errno);
}

void TcpClient::Writable() {
    FlushSendQueue(false);
}

void TcpClient::Release() {
    peer_.reset();
    watch_.Stop();
    connector_.Cancel();
    sendQueue_.Clear();
}
