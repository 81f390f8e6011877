// SPDX-License-Identifier: MIT
#include "platform/net/WSocket.h"

#include "platform/Text.h"
#include "platform/net/AddressResolution.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketFailures.h"

#include <QtGlobal>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int kMaxReceiveChunk = 256 * 1024;

} // namespace

TWSocket::TWSocket() {
    QObject::connect(&readNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnReadable(); });
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnWritable(); });
    readPause_.setSingleShot(true);
    QObject::connect(&readPause_, &QTimer::timeout, &context_, [this] {
        if (state_ == wsConnected && fd_.valid())
            readNotifier_.setEnabled(true);
    });
}

TWSocket::~TWSocket() {
    Teardown();
}

void TWSocket::SetAddr(const std::string& addr) {
    SetWhileClosed(addr_, addr, "Addr");
}

void TWSocket::SetPort(const std::string& port) {
    SetWhileClosed(port_, port, "Port");
}

void TWSocket::SetProto(const std::string& proto) {
    SetWhileClosed(proto_, proto, "Proto");
}

void TWSocket::SetWhileClosed(std::string& setting, const std::string& value, const char* name) {
    if (value == setting)
        return;
    if (state_ != wsClosed)
        throw ESocketException(std::string("Cannot change ") + name + " if not closed");
    setting = Trim(value);
}

SocketAddress TWSocket::LocalAddress() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (!fd_.valid() || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) < 0)
        return {};
    return SocketAddress(reinterpret_cast<const sockaddr*>(&local), length);
}

int TWSocket::LocalPort() const {
    return LocalAddress().Port();
}

void TWSocket::Connect() {
    if (state_ != wsClosed)
        throw ESocketException("Connect: Socket already in use");
    if (port_.empty())
        throw ESocketException("Connect: No Port Specified");
    if (proto_ != "tcp" && proto_ != "udp")
        throw ESocketException("Connect: Unsupported protocol '" + proto_ + "'");

    std::uint16_t port = 0;
    std::optional<SocketAddress> address;
    try {
        port = ResolvePort(port_, proto_);
        // The clock gives the discovery socket a dotted address only.
        address = IsUdp() ? ResolveIPv4Host(addr_) : ParseHostAddress(addr_);
    } catch (const ESocketException& e) {
        throw ESocketException(std::string("connect: ") + e.what());
    }

    ++session_;
    sendQueue_.Clear();
    connectError_.clear();
    connector_.Forget();
    if (address && IsUdp()) {
        address->SetPort(port);
        OpenUdp(*address);
        return;
    }
    // The attempt is under way from here, also while a name is looked up:
    // the caller's wait runs the message loop, and the outcome arrives as
    // any other does.
    state_ = wsConnecting;
    if (!address) {
        connector_.StartLookup(addr_, port);
        return;
    }
    address->SetPort(port);
    try {
        connector_.Start(*address);
    } catch (const ESocketException&) {
        Teardown();
        throw;
    }
}

void TWSocket::RaiseConnectError() {
    if (connectError_.empty())
        return;
    throw ESocketException(std::exchange(connectError_, std::string()));
}

void TWSocket::OpenUdp(const SocketAddress& destination) {
    fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid())
        FailSetup("socket", errno);
    state_ = wsOpened;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        FailSetup("bind", errno);
    const int on = 1;
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        FailSetup("setsockopt", errno);
    // Each datagram read tells the interface it came in by and the address
    // it was sent to.
    if (setsockopt(fd_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0)
        FailSetup("setsockopt", errno);

    destination_ = destination;
    readNotifier_.setSocket(fd_.get());
    readNotifier_.setEnabled(true);
    state_ = wsConnected;
    Raise(OnSessionConnected, 0);
}

void TWSocket::FailSetup(const char* function, int errnoValue) {
    // The half-made socket is released, so that a later Connect() starts fresh.
    Teardown();
    throw SystemCallFailure(errnoValue, function);
}

void TWSocket::OnConnectOutcome(int code) {
    fd_ = connector_.TakeSocket();
    // The server accepted and reset at once. Whether the reset was in before
    // the outcome was read is a matter of timing; either way the connection
    // was made, so it is reported as made and then as closed.
    const bool resetAfterAccept = code == WSAECONNRESET;
    state_ = wsConnected;
    if (code == 0) {
        watch_.Start(fd_.get(), LocalAddress());
        readNotifier_.setSocket(fd_.get());
        readNotifier_.setEnabled(true);
    }
    if (!Raise(OnSessionConnected, resetAfterAccept ? 0 : static_cast<std::uint16_t>(code)))
        return;
    if (code != 0)
        CloseSession(static_cast<std::uint16_t>(code));
}

// Kept for RaiseConnectError(), with the text that Connect() would have raised.
void TWSocket::OnConnectFailed(const std::string& text) {
    Teardown();
    connectError_ = text;
}

void TWSocket::Close() {
    if (state_ != wsClosed)
        CloseSession(0);
}

int TWSocket::SendStr(const std::string& text) {
    if (state_ != wsConnected)
        throw ESocketException("Send: Socket not connected");
    if (text.empty())
        return 0;
    if (IsUdp()) {
        const int error = datagrams_.Send(fd_.get(), destination_, text);
        return error == 0 ? static_cast<int>(text.size()) : DatagramNotSent(error);
    }
    const bool idle = PendingSendBytes() == 0;
    sendQueue_.Append(text);
    if (idle && !FlushSendQueue(true))
        return -1;
    return static_cast<int>(text.size());
}

int TWSocket::SendStr(const std::string& text, ArriveBy arriveBy) {
    if (state_ != wsConnected || IsUdp() || text.empty())
        return SendStr(text);
    const std::uint64_t through = watch_.Handed() + PendingSendBytes() + text.size();
    const std::weak_ptr<bool> alive = alive_;
    const auto session = session_;
    const int taken = SendStr(text);
    if (taken > 0 && !alive.expired() && session == session_ && state_ == wsConnected)
        watch_.MustArrive(through, arriveBy);
    return taken;
}

int TWSocket::DatagramNotSent(int error) {
    lastError_ = SocketErrorFromErrno(error);
    if (CannotTakeDatagramNow(error))
        return 0; // dropped; the caller's next datagram tries again
    if (IsBrokenConnection(error)) {
        CloseSession(SocketErrorCode(error));
        return -1;
    }
    throw SystemCallFailure(error, "sendto");
}

bool TWSocket::FlushSendQueue(bool raiseErrors) {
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

bool TWSocket::CanSendNow(std::size_t length, std::optional<ArriveBy> arriveBy) const {
    if (state_ != wsConnected || IsUdp())
        return state_ == wsConnected;
    if (arriveBy && !DeliveryDeadlines::Reachable(*arriveBy, DeliveryDeadlines::Clock::now()))
        return false;
    return PendingSendBytes() == 0 && watch_.WouldLeaveAtOnce(length);
}

std::string TWSocket::ReceiveStr() {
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

int TWSocket::ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength,
                          Arrival* arrival) {
    if (!fd_.valid()) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    iovec part{buffer, static_cast<std::size_t>(std::max(size, 0))};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen =
        static_cast<socklen_t>(std::clamp(fromLength, 0, static_cast<int>(sizeof(sockaddr_in))));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    if (n < 0) {
        lastError_ = SocketErrorFromErrno(errno);
        return -1;
    }
    if (message.msg_flags & MSG_TRUNC) {
        // Too long for the buffer: the rest is gone, so the read has failed.
        lastError_ = WSAEMSGSIZE;
        return -1;
    }
    fromLength = static_cast<int>(message.msg_namelen);
    if (arrival != nullptr) {
        *arrival = {};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            arrival->index = static_cast<unsigned int>(info.ipi_ifindex);
            arrival->to = info.ipi_addr;
        }
    }
    return static_cast<int>(n);
}

int TWSocket::DropFloodBacklog(int most) {
    if (!IsUdp() || !fd_.valid() || !readPause_.isActive())
        return 0;
    int dropped = 0;
    char discard;
    while (dropped < most && ::recv(fd_.get(), &discard, sizeof discard, MSG_DONTWAIT) >= 0)
        ++dropped;
    readSliceStart_ = std::chrono::steady_clock::now();
    readsThisSlice_ = 0;
    readPause_.stop();
    readNotifier_.setEnabled(state_ == wsConnected);
    return dropped;
}

bool TWSocket::WithinReadLimit() {
    if (readLimit_ <= 0)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - readSliceStart_ >= readSlice_) {
        readSliceStart_ = now;
        readsThisSlice_ = 0;
    }
    if (++readsThisSlice_ <= readLimit_)
        return true;
    readNotifier_.setEnabled(false);
    const auto rest =
        std::chrono::ceil<std::chrono::milliseconds>(readSliceStart_ + readSlice_ - now);
    readPause_.start(rest);
    return false;
}

void TWSocket::OnReadable() {
    try {
        if (state_ != wsConnected)
            return;
        if (IsUdp()) {
            if (!WithinReadLimit())
                return;
            if (OnDataAvailable) {
                Raise(OnDataAvailable, 0);
            } else {
                char discard;
                ::recv(fd_.get(), &discard, sizeof discard, MSG_DONTWAIT);
            }
            return;
        }

        // Readable with nothing waiting means the peer has closed or the
        // connection broke; bytes still waiting are delivered first. The
        // notifier fires again while bytes remain, so the data event is
        // raised again after its handler returns, through the message loop.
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
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

void TWSocket::OnWritable() {
    try {
        if (state_ == wsConnected)
            FlushSendQueue(false);
        else
            writeNotifier_.setEnabled(false);
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

bool TWSocket::Raise(const Event& event, std::uint16_t error) {
    if (!event)
        return state_ != wsClosed;
    const std::weak_ptr<bool> alive = alive_;
    const auto session = session_;
    // A copy: the handler may destroy the component and, with it, the event.
    const Event handler = event;
    try {
        handler(*this, error);
    } catch (...) {
        if (alive.expired())
            return false;
        if (session == session_ && state_ != wsClosed)
            CloseSession(0);
        return false;
    }
    return !alive.expired() && session == session_ && state_ != wsClosed;
}

void TWSocket::CloseSession(std::uint16_t error) {
    Teardown();
    Raise(OnSessionClosed, error);
}

void TWSocket::CloseOnFailure(const char* function, int errnoValue) {
    if (IsProgramFault(errnoValue))
        qCritical("socket component: %s on a descriptor it does not own: %s", function,
                  std::strerror(errnoValue));
    CloseSession(SocketErrorCode(errnoValue));
}

void TWSocket::Teardown() {
    readNotifier_.setEnabled(false);
    readPause_.stop();
    readsThisSlice_ = 0;
    writeNotifier_.setEnabled(false);
    watch_.Stop();
    connector_.Cancel();
    fd_.reset();
    sendQueue_.Clear();
    state_ = wsClosed;
    addr_.clear();
    port_.clear();
    proto_ = "tcp";
    ++session_;
}
