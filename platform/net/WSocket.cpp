// SPDX-License-Identifier: MIT
#include "platform/net/WSocket.h"

#include "platform/net/AddressResolution.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"
#include "platform/Text.h"

#include <QtGlobal>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/sockios.h>
#include <linux/tcp.h> // its tcp_info: the send window and unsent bytes
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int kMaxReceiveChunk = 256 * 1024;
// Once this much of the queue has been sent, the sent part is dropped.
constexpr std::size_t kCompactThreshold = 64 * 1024;

bool WouldBlock(int errnoValue) {
    return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK;
}

// A connect failure that comes from the network or its rules, not from the
// settings: reported as the attempt's outcome, like every other, and not as
// an error of the call, so that the next attempt follows. A route or a
// firewall rule that forbids the server, and a local port range that is used
// up, can pass as surely as a server that is down.
bool IsConnectOutcome(int errnoValue) {
    switch (errnoValue) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EACCES:        // a prohibit route
    case EPERM:         // a firewall rule that drops
    case EINVAL:        // a blackhole route; the call itself is always well-formed
    case EADDRNOTAVAIL: // no free local port
        return true;
    default:
        return false;
    }
}

// The system cannot take a datagram at the moment. Besides a full queue this
// is a network that is down or has no route yet, as while a machine boots:
// Linux refuses such a send at once, where other systems take it and let it
// go nowhere.
bool CannotTakeDatagramNow(int errnoValue) {
    switch (errnoValue) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case ENODEV: // an interface that went between its lookup and the send
    case ENXIO:
    case EADDRNOTAVAIL: // its address went
        return true;
    default:
        return false;
    }
}

// What the name server answers may change: a name appears once the network
// or the name server is up, a typing mistake is mended. Such an answer fails
// the attempt, and the next attempt asks again.
bool IsNameServerAnswer(int code) {
    return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_DATA;
}

bool IsFamilyNotSpoken(int errnoValue) {
    return errnoValue == EAFNOSUPPORT || errnoValue == EPROTONOSUPPORT;
}

bool IsLimitedBroadcast(const SocketAddress& destination) {
    return destination.Family() == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(destination.Get())->sin_addr.s_addr ==
               htonl(INADDR_BROADCAST);
}

// The discovery socket speaks IPv4: an IPv4 address, or a name's first IPv4
// address, looked up here because a datagram socket opens at once (the clock
// gives it a dotted address only).
SocketAddress UdpDestination(const std::string& host, const std::optional<SocketAddress>& parsed) {
    if (parsed && parsed->Family() == AF_INET)
        return *parsed;
    if (parsed)
        throw ESocketException("WSocketResolveHost: '" + host + "' Invalid IP address.");
    const HostLookupResult found = LookUpHostName(host);
    if (found.error != 0)
        throw ESocketException(HostLookupErrorText(host, found.error));
    for (const SocketAddress& address : found.addresses) {
        if (address.Family() == AF_INET)
            return address;
    }
    throw ESocketException(HostLookupErrorText(host, WSANO_DATA));
}

// A send or receive that finds the connection gone closes the socket instead
// of raising. EBADF and ENOTSOCK are not among them: they mean the component
// lost track of its own descriptor, a fault of the program to be seen.
bool IsBrokenConnection(int errnoValue) {
    switch (errnoValue) {
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// The exception for a system call that the operating system refused.
ESocketException SystemCallFailure(int errnoValue, const char* function) {
    return ESocketException(SystemCallErrorText(SocketErrorFromErrno(errnoValue), function));
}

std::uint16_t Code(int errnoValue) {
    return static_cast<std::uint16_t>(SocketErrorFromErrno(errnoValue));
}

bool IsProgramFault(int errnoValue) {
    return errnoValue == EBADF || errnoValue == ENOTSOCK;
}

} // namespace

TWSocket::TWSocket() {
    QObject::connect(&readNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnReadable(); });
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnWritable(); });
    ackWatch_.setSingleShot(true);
    QObject::connect(&ackWatch_, &QTimer::timeout, &context_, [this] { CheckAcknowledgements(); });
}

TWSocket::~TWSocket() {
    Teardown();
}

void TWSocket::SetAddr(const std::string& addr) {
    if (addr == addr_)
        return;
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Addr if not closed");
    addr_ = Trim(addr);
}

void TWSocket::SetPort(const std::string& port) {
    if (port == port_)
        return;
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Port if not closed");
    port_ = Trim(port);
}

void TWSocket::SetProto(const std::string& proto) {
    if (proto == proto_)
        return;
    if (state_ != wsClosed)
        throw ESocketException("Cannot change Proto if not closed");
    proto_ = Trim(proto);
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
        address = ParseHostAddress(addr_);
        if (IsUdp())
            address = UdpDestination(addr_, address);
    } catch (const ESocketException& e) {
        throw ESocketException(std::string("connect: ") + e.what());
    }

    ++session_;
    sendQueue_.clear();
    sendHead_ = 0;
    connectError_.clear();
    addrIsName_ = !address;
    addresses_.clear();
    nextAddress_ = 0;
    peer_ = {};
    if (address) {
        address->SetPort(port);
        if (IsUdp()) {
            OpenUdp(*address);
            return;
        }
        addresses_ = {*address};
        TryNextAddress();
        return;
    }
    // The attempt is under way while the name is looked up: the caller's
    // wait runs the message loop, and the outcome arrives as any other does.
    state_ = wsConnecting;
    resolution_.Resolve(addr_, connectTimeout_, [this, port](const NameResolution::Answer& answer) {
        OnHostLookedUp(port, answer);
    });
}

void TWSocket::OnHostLookedUp(std::uint16_t port, const NameResolution::Answer& answer) {
    if (state_ != wsConnecting)
        return;
    nameAnswer_ = answer;
    if (IsNameServerAnswer(answer.error)) {
        // Not now, or not yet: the name may appear as the network or its
        // name server comes up, so the attempt fails and is tried again.
        FinishConnect(answer.error);
        return;
    }
    // Anything else that ends the attempt here is kept for RaiseConnectError(),
    // with the text that Connect() would have raised.
    if (answer.error != 0) {
        connectError_ = "connect: " + HostLookupErrorText(addr_, answer.error);
        Teardown();
        return;
    }
    addresses_ = answer.addresses;
    for (SocketAddress& address : addresses_)
        address.SetPort(port);
    try {
        TryNextAddress();
    } catch (const ESocketException& e) {
        connectError_ = e.what();
    }
}

void TWSocket::TryNextAddress() {
    peer_ = addresses_.at(nextAddress_++);
    ConnectTcp(peer_);
}

void TWSocket::RaiseConnectError() {
    if (connectError_.empty())
        return;
    throw ESocketException(std::exchange(connectError_, std::string()));
}

void TWSocket::ConnectTcp(const SocketAddress& destination) {
    fd_.reset(socket(destination.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid() && IsFamilyNotSpoken(errno)) {
        // This machine does not speak the address's family (IPv6 switched
        // off): the outcome of this address, and a name's next is tried.
        state_ = wsConnecting;
        PostConnectOutcome(Code(errno));
        return;
    }
    if (!fd_.valid())
        FailSetup("socket", errno);
    state_ = wsOpened;

    // Closing must not wait for unsent data: it resets the connection at once.
    const linger lingerOnZero{1, 0};
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &lingerOnZero, sizeof lingerOnZero) < 0)
        FailSetup("setsockopt", errno);
    // Each send leaves at once as a segment of its own: a small message must
    // not wait for the acknowledgement of the one before (Nagle).
    const int noDelay = 1;
    if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) < 0)
        FailSetup("setsockopt", errno);
    // Bounds the wait for an answer to the handshake; lifted once connected.
    if (connectTimeout_.count() > 0) {
        const unsigned int timeout = static_cast<unsigned int>(connectTimeout_.count());
        if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) < 0)
            FailSetup("setsockopt", errno);
    }

    const int rc = ::connect(fd_.get(), destination.Get(), destination.Length());
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0 || IsConnectOutcome(error)) {
        state_ = wsConnecting;
        PostConnectOutcome(rc == 0 ? 0 : Code(error));
    } else if (error == EINPROGRESS) {
        state_ = wsConnecting;
        writeNotifier_.setSocket(fd_.get());
        writeNotifier_.setEnabled(true);
    } else {
        FailSetup("Connect", error);
    }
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

void TWSocket::PostConnectOutcome(int code) {
    QTimer::singleShot(0, &context_, [this, session = session_, code] {
        try {
            if (session == session_ && state_ == wsConnecting)
                FinishConnect(code);
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

void TWSocket::FinishConnect(int code) {
    writeNotifier_.setEnabled(false);
    if (code == 0)
        code = CheckConnection();
    if (code != 0 && code != WSAECONNRESET && nextAddress_ < addresses_.size()) {
        // This address does not answer; the attempt goes on with the next.
        fd_.reset();
        try {
            TryNextAddress();
        } catch (const ESocketException& e) {
            connectError_ = e.what();
        }
        return;
    }
    // The server accepted and reset at once. Whether the reset was in before
    // the outcome was read is a matter of timing; either way the connection
    // was made, so it is reported as made and then as closed.
    const bool resetAfterAccept = code == WSAECONNRESET;
    state_ = wsConnected;
    if (code == 0) {
        WatchIdlePeer();
        WatchOwnAddress();
        readNotifier_.setSocket(fd_.get());
        readNotifier_.setEnabled(true);
    }
    if (!Raise(OnSessionConnected, resetAfterAccept ? 0 : static_cast<std::uint16_t>(code)))
        return;
    if (code != 0)
        CloseSession(static_cast<std::uint16_t>(code));
}

int TWSocket::CheckConnection() const {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &localLength) < 0 ||
        getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) < 0) {
        // Gone between its outcome and this look: the server reset it.
        return errno == ENOTCONN ? WSAECONNRESET : Code(errno);
    }
    if (SocketAddress(reinterpret_cast<const sockaddr*>(&local), localLength) ==
        SocketAddress(reinterpret_cast<const sockaddr*>(&peer), peerLength))
        return WSAECONNREFUSED; // nothing listens: the connect met its own end
    // The connect's time limit must not outlive the handshake: Linux would
    // also end a connection whose peer merely stops reading. A limit that
    // stays would do that, so the connection is not kept.
    const unsigned int systemDefault = 0;
    if (connectTimeout_.count() > 0 && setsockopt(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT,
                                                  &systemDefault, sizeof systemDefault) < 0)
        return Code(errno);
    return 0;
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
    if (IsUdp())
        return SendDatagram(text);

    const bool idle = PendingSendBytes() == 0;
    sendQueue_ += text;
    if (idle && !FlushSendQueue(true))
        return -1;
    return static_cast<int>(text.size());
}

int TWSocket::SendDatagram(const std::string& text) {
    broadcastPaths_.clear();
    if (IsLimitedBroadcast(destination_)) {
        if (const auto interfaces = BroadcastInterfaces(); !interfaces.empty())
            return BroadcastDatagram(text, interfaces);
    }
    // Along the route: one destination, or no interface to choose from.
    if (SendDatagramVia(text, nullptr))
        return static_cast<int>(text.size());
    return DatagramNotSent(errno);
}

// Once out of every interface that can broadcast, all from the one socket and
// its one port, so that a reply to any of them reaches it; the route would
// take the datagram out of the interface of the default route only, or into
// a tunnel. The datagram counts as sent when it left anywhere.
int TWSocket::BroadcastDatagram(const std::string& text,
                                const std::vector<BroadcastInterface>& interfaces) {
    // Where it left nowhere, the gravest failure decides, whatever the order
    // of the interfaces: one that is a fault before one that breaks the
    // socket before one that may pass.
    int gravest = 0;
    const auto gravity = [](int error) {
        return CannotTakeDatagramNow(error) ? 1 : IsBrokenConnection(error) ? 2 : 3;
    };
    for (const BroadcastInterface& via : interfaces) {
        in_pktinfo path{};
        path.ipi_ifindex = via.index;
        path.ipi_spec_dst = via.address;
        if (SendDatagramVia(text, &path))
            broadcastPaths_.push_back(via.name + " " + SocketAddress::IPv4(via.address).Text());
        else if (const int error = errno; gravest == 0 || gravity(error) > gravity(gravest))
            gravest = error;
    }
    if (!broadcastPaths_.empty())
        return static_cast<int>(text.size());
    return DatagramNotSent(gravest);
}

bool TWSocket::SendDatagramVia(const std::string& text, const in_pktinfo* via) {
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(destination_.Get());
    message.msg_namelen = destination_.Length();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (via != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        std::memcpy(CMSG_DATA(header), via, sizeof *via);
    }
    return ::sendmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

int TWSocket::DatagramNotSent(int error) {
    lastError_ = SocketErrorFromErrno(error);
    if (CannotTakeDatagramNow(error))
        return 0; // dropped; the caller's next datagram tries again
    if (IsBrokenConnection(error)) {
        CloseSession(Code(error));
        return -1;
    }
    throw SystemCallFailure(error, "sendto");
}

bool TWSocket::FlushSendQueue(bool raiseErrors) {
    bool sent = false;
    while (PendingSendBytes() > 0) {
        const ssize_t n = ::send(fd_.get(), sendQueue_.data() + sendHead_, PendingSendBytes(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sendHead_ += static_cast<std::size_t>(n);
            sent = true;
            continue;
        }
        const int error = errno;
        if (n < 0 && WouldBlock(error)) {
            if (sendHead_ >= kCompactThreshold) {
                sendQueue_.erase(0, sendHead_);
                sendHead_ = 0;
            }
            writeNotifier_.setSocket(fd_.get());
            writeNotifier_.setEnabled(true);
            if (sent)
                WatchAcknowledgements();
            return true;
        }
        if (n == 0 || IsBrokenConnection(error)) {
            CloseSession(n == 0 ? WSAECONNRESET : Code(error));
            return false;
        }
        if (!raiseErrors) {
            CloseOnFailure("send", error);
            return false;
        }
        throw SystemCallFailure(error, "send");
    }
    sendQueue_.clear();
    sendHead_ = 0;
    writeNotifier_.setEnabled(false);
    if (sent)
        WatchAcknowledgements();
    return true;
}

// The one reading that decides a send also serves the watch: where everything
// sent before has been acknowledged by the time the next is due, there is
// nothing to watch, and the watch sleeps instead of waking to find that out.
bool TWSocket::CanSendNow(std::size_t length) {
    if (state_ != wsConnected || IsUdp())
        return state_ == wsConnected;
    if (PendingSendBytes() > 0)
        return false;
    const std::optional<LinkReading> reading = ReadLink();
    if (!reading)
        return true;
    const LinkWatch::Verdict verdict = watch_.Judge(*reading, LinkWatch::Clock::now());
    // The watch closes the connection, from the message loop, not here; it
    // looks as soon as a rule says, which may be sooner than it would.
    if (verdict.kind == LinkWatch::Verdict::Kind::Healthy)
        ackWatch_.stop();
    else if (!ackWatch_.isActive() || ackWatch_.remainingTimeAsDuration() > verdict.in)
        ackWatch_.start(verdict.in);
    return verdict.kind != LinkWatch::Verdict::Kind::Lost &&
           LinkWatch::WouldLeaveAtOnce(*reading, length);
}

std::optional<LinkReading> TWSocket::ReadLink() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0; // sent or not, until acknowledged
    if (getsockopt(fd_.get(), IPPROTO_TCP, TCP_INFO, &info, &length) < 0 ||
        length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd ||
        ioctl(fd_.get(), SIOCOUTQ, &queued) < 0)
        return std::nullopt;
    LinkReading reading;
    reading.unsent = std::min(info.tcpi_notsent_bytes, static_cast<std::uint32_t>(queued));
    reading.inFlight = static_cast<std::uint32_t>(queued) - reading.unsent;
    reading.window = info.tcpi_snd_wnd;
    reading.sinceAck = std::chrono::milliseconds(info.tcpi_last_ack_recv);
    reading.sinceSend = std::chrono::milliseconds(info.tcpi_last_data_sent);
    return reading;
}

// The idle-peer rule of the watch, carried out by the system.
void TWSocket::WatchIdlePeer() {
    if (watch_.AckTimeout().count() <= 0)
        return;
    const int on = 1;
    const int idleSeconds = static_cast<int>(watch_.KeepIdle().count());
    const int intervalSeconds = static_cast<int>(LinkWatch::kKeepInterval.count());
    const int probes = LinkWatch::kKeepCount;
    // Without them the connection still works, but a peer that vanished
    // behind a shut window is not noticed: said, not hidden.
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) < 0 ||
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                   sizeof intervalSeconds) < 0 ||
        setsockopt(fd_.get(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) < 0)
        qWarning("socket component: keepalive not set (%s): a peer that vanishes while "
                 "nothing is in flight is not noticed",
                 std::strerror(errno));
}

void TWSocket::WatchOwnAddress() {
    if (!addressWatch_.Watch(LocalAddress(), [this] {
            if (state_ == wsConnected)
                CloseSession(WSAEADDRNOTAVAIL);
        }))
        qWarning("socket component: this machine's addresses cannot be watched (%s): a "
                 "connection whose own address goes is noticed by its silence",
                 std::strerror(errno));
}

// Data went out: the watch looks when it could have stayed unacknowledged
// for the whole time allowed, unless a reading before the next send finds
// everything acknowledged first.
void TWSocket::WatchAcknowledgements() {
    watch_.Sent(LinkWatch::Clock::now());
    if (watch_.AckTimeout().count() > 0 && !ackWatch_.isActive())
        ackWatch_.start(watch_.AckTimeout());
}

void TWSocket::CheckAcknowledgements() {
    if (state_ != wsConnected || IsUdp())
        return;
    const std::optional<LinkReading> reading = ReadLink();
    if (!reading)
        return;
    const LinkWatch::Verdict verdict = watch_.Judge(*reading, LinkWatch::Clock::now());
    if (verdict.kind == LinkWatch::Verdict::Kind::Lost)
        CloseSession(WSAETIMEDOUT);
    else if (verdict.kind == LinkWatch::Verdict::Kind::LookAgain)
        ackWatch_.start(verdict.in);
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
            CloseSession(Code(error));
            return {};
        }
        throw SystemCallFailure(error, "recv");
    }
    data.resize(static_cast<std::size_t>(n));
    return data;
}

int TWSocket::ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength) {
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
    return static_cast<int>(n);
}

void TWSocket::OnReadable() {
    try {
        if (state_ != wsConnected)
            return;
        if (IsUdp()) {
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
            CloseSession(Code(errno));
        else if (n < 0 && !WouldBlock(errno))
            CloseOnFailure("recv", errno);
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

void TWSocket::OnWritable() {
    try {
        if (state_ == wsConnecting) {
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
                error = errno;
            FinishConnect(error == 0 ? 0 : Code(error));
        } else if (state_ == wsConnected) {
            FlushSendQueue(false);
        } else {
            writeNotifier_.setEnabled(false);
        }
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
    CloseSession(Code(errnoValue));
}

void TWSocket::Teardown() {
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    ackWatch_.stop();
    addressWatch_.Stop();
    watch_.Reset();
    resolution_.Cancel();
    fd_.reset();
    sendQueue_.clear();
    sendHead_ = 0;
    addresses_.clear();
    nextAddress_ = 0;
    state_ = wsClosed;
    addr_.clear();
    port_.clear();
    proto_ = "tcp";
    ++session_;
}
