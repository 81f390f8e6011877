/*
 * Runs one TCP or UDP socket without blocking on its reads and writes, driven by Qt's event loop.
 * Connect() resolves the destination and opens a descriptor; the two notifiers then lead to
 * OnReadable() and OnWritable(), which raise events, finish a connect or send queued bytes.
 * Handlers may close or reopen the socket while an event is raised, so session_ changes at every
 * connect and teardown, and code that goes on after an event compares it. Teardown() also clears
 * the address settings, which must be set again before the next Connect().
 */
#include "platform/WSocket.h"

#include "platform/AddressResolution.h"
#include "platform/SocketErrors.h"
#include "platform/SocketException.h"
#include "platform/Text.h"

#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Limits what one ReceiveStr() call allocates. Bytes beyond it stay in the system's buffer for the
// next call.
constexpr int kMaxReceiveChunk = 256 * 1024;
// Once this much of the queue has been sent, the sent part is dropped.
constexpr std::size_t kCompactThreshold = 64 * 1024;

bool WouldBlock(int errnoValue) {
    return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK;
}

// A connect failure that only tells where the attempt ended: reported as its
// outcome, like every other, not as an error of the call.
bool IsConnectOutcome(int errnoValue) {
    // EINPROGRESS is not in this list: it means that the attempt is still running, and
    // ConnectTcp() handles it separately.
    switch (errnoValue) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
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
        return true;
    default:
        return false;
    }
}

// A send that finds the connection gone closes the socket instead of raising.
bool IsBrokenConnection(int errnoValue) {
    switch (errnoValue) {
    case EBADF:
    case ENOTSOCK:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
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

} // namespace

TWSocket::TWSocket() {
    QObject::connect(&readNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnReadable(); });
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnWritable(); });
}

TWSocket::~TWSocket() {
    // Goes to Teardown() directly, not through CloseSession(), so destroying the socket raises no
    // OnSessionClosed.
    Teardown();
}

void TWSocket::SetAddr(const std::string& addr) {
    // The same value is accepted even while the socket is open. The comparison is with the stored,
    // trimmed text, so " host" differs from "host" and raises on an open socket.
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

int TWSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (!fd_.valid() || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) < 0)
        return 0;
    return ntohs(local.sin_port);
}

void TWSocket::Connect() {
    if (state_ != wsClosed)
        throw ESocketException("Connect: Socket already in use");
    if (port_.empty())
        throw ESocketException("Connect: No Port Specified");
    if (proto_ != "tcp" && proto_ != "udp")
        throw ESocketException("Connect: Unsupported protocol '" + proto_ + "'");

    // Resolving comes before any change of state: when it fails, the socket is still closed and
    // keeps its address, port and protocol for another try.
    const sockaddr_in destination = ResolveDestination();
    ++session_;
    sendQueue_.clear();
    sendHead_ = 0;
    if (IsUdp())
        OpenUdp(destination);
    else
        ConnectTcp(destination);
}

sockaddr_in TWSocket::ResolveDestination() const {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    try {
        // ResolvePort() gives host byte order and needs htons(); ResolveHost() already gives
        // network order.
        destination.sin_port = htons(ResolvePort(port_, proto_));
        destination.sin_addr = ResolveHost(addr_);
    } catch (const ESocketException& e) {
        throw ESocketException(std::string("connect: ") + e.what());
    }
    return destination;
}

void TWSocket::ConnectTcp(const sockaddr_in& destination) {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid())
        FailSetup("socket", errno);
    state_ = wsOpened;

    // Closing must not wait for unsent data: it resets the connection at once.
    const linger lingerOnZero{1, 0};
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &lingerOnZero, sizeof lingerOnZero) < 0)
        FailSetup("setsockopt", errno);

    const int rc =
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    // errno is saved at once, before later calls can change it.
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0 || IsConnectOutcome(error)) {
        state_ = wsConnecting;
        // The outcome is posted, not raised here, so a TCP handler does not run inside Connect(),
        // even when the result is known at once.
        PostConnectOutcome(rc == 0 ? 0 : Code(error));
    } else if (error == EINPROGRESS) {
        state_ = wsConnecting;
        // The socket becomes writable when the attempt ends, whether it succeeded or failed;
        // OnWritable() then asks which.
        writeNotifier_.setSocket(fd_.get());
        writeNotifier_.setEnabled(true);
    } else {
        FailSetup("Connect", error);
    }
}

void TWSocket::OpenUdp(const sockaddr_in& destination) {
    fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid())
        FailSetup("socket", errno);
    state_ = wsOpened;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port now, so LocalPort() has an answer before the first
    // datagram is sent.
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        FailSetup("bind", errno);
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address.
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        FailSetup("setsockopt", errno);

    destination_ = destination;
    readNotifier_.setSocket(fd_.get());
    readNotifier_.setEnabled(true);
    state_ = wsConnected;
    // Unlike for TCP, this handler runs before Connect() returns. It may already close the socket,
    // so nothing may follow that relies on an open one.
    Raise(OnSessionConnected, 0);
}

// Callers pass errno by value, so the calls in Teardown() cannot change the code that is reported.
// The address, port and protocol are reset as well.
void TWSocket::FailSetup(const char* function, int errnoValue) {
    // The half-made socket is released, so that a later Connect() starts fresh.
    Teardown();
    throw SystemCallFailure(errnoValue, function);
}

void TWSocket::PostConnectOutcome(int code) {
    // The session is captured by value. An outcome posted in session 5 is dropped if Close() has
    // made it 6 before the loop runs it, even if a new Connect() has made it 7 and is connecting.
    QTimer::singleShot(0, &context_, [this, session = session_, code] {
        try {
            if (session == session_ && state_ == wsConnecting)
                FinishConnect(code);
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

// A failed attempt passes through wsConnected too: a refused connection raises OnSessionConnected
// with the error code, then OnSessionClosed with the same code. Handlers must therefore check the
// code before sending.
void TWSocket::FinishConnect(int code) {
    writeNotifier_.setEnabled(false);
    state_ = wsConnected;
    if (code == 0) {
        readNotifier_.setSocket(fd_.get());
        readNotifier_.setEnabled(true);
    }
    // False means that the handler has closed or replaced this session, so closing here would hit
    // the wrong one or raise the closed event twice.
    if (!Raise(OnSessionConnected, static_cast<std::uint16_t>(code)))
        return;
    if (code != 0)
        CloseSession(static_cast<std::uint16_t>(code));
}

void TWSocket::Close() {
    // Closing a closed socket does nothing and raises no event.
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

    const auto session = session_;
    // When bytes are already waiting, the new text only joins them, which keeps the order; the
    // write notifier sends them later.
    const bool idle = PendingSendBytes() == 0;
    sendQueue_ += text;
    if (idle)
        FlushSendQueue(true);
    // The full length means accepted, not yet sent: part may still be queued. A changed session
    // means that the flush closed the socket, and gives -1.
    return session == session_ ? static_cast<int>(text.size()) : -1;
}

int TWSocket::SendDatagram(const std::string& text) {
    const ssize_t n =
        ::sendto(fd_.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
    if (n >= 0)
        return static_cast<int>(n);
    const int error = errno;
    // The socket stays open, and 0 tells the caller that nothing went out.
    if (CannotTakeDatagramNow(error))
        return 0; // dropped; the caller's next datagram tries again
    if (IsBrokenConnection(error)) {
        CloseSession(Code(error));
        return -1;
    }
    throw SystemCallFailure(error, "sendto");
}

void TWSocket::FlushSendQueue(bool raiseErrors) {
    while (PendingSendBytes() > 0) {
        const ssize_t n = ::send(fd_.get(), sendQueue_.data() + sendHead_, PendingSendBytes(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // Only the start index moves after a partial send, which saves shifting the rest of
            // the string each time.
            sendHead_ += static_cast<std::size_t>(n);
            continue;
        }
        const int error = errno;
        if (n < 0 && WouldBlock(error)) {
            // With 100000 bytes queued and 70000 sent, the sent part exceeds 65536 and is erased,
            // leaving 30000 at index 0. With 10000 sent, the index just stays at 10000.
            if (sendHead_ >= kCompactThreshold) {
                sendQueue_.erase(0, sendHead_);
                sendHead_ = 0;
            }
            writeNotifier_.setSocket(fd_.get());
            writeNotifier_.setEnabled(true);
            return;
        }
        // SendStr() passes true and gets other errors as exceptions. OnWritable() has no caller to
        // tell, so there any error closes the session with its code.
        if (n == 0 || IsBrokenConnection(error) || !raiseErrors) {
            CloseSession(n == 0 ? WSAECONNRESET : Code(error));
            return;
        }
        throw SystemCallFailure(error, "send");
    }
    sendQueue_.clear();
    sendHead_ = 0;
    // An idle socket is nearly always writable, so a notifier left on would keep firing with
    // nothing to send.
    writeNotifier_.setEnabled(false);
}

std::string TWSocket::ReceiveStr() {
    if (!fd_.valid())
        return {};
    int waiting = 0;
    if (ioctl(fd_.get(), FIONREAD, &waiting) < 0)
        throw SystemCallFailure(errno, "ioctl");
    // An empty result only means that nothing is waiting; OnReadable() finds out whether the peer
    // has closed.
    if (waiting <= 0)
        return {};
    std::string data(static_cast<std::size_t>(std::min(waiting, kMaxReceiveChunk)), '\0');
    const ssize_t n = ::recv(fd_.get(), data.data(), data.size(), MSG_DONTWAIT);
    if (n < 0) {
        if (WouldBlock(errno))
            return {};
        throw SystemCallFailure(errno, "recv");
    }
    // Fewer bytes than announced may arrive, so the filler at the end is cut off.
    data.resize(static_cast<std::size_t>(n));
    return data;
}

// Returns -1 and leaves the reason in lastError_ instead of raising. fromLength is the room for
// the sender's address on entry and its actual length after a successful read.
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
    // recvmsg() is used because its flags tell when a datagram was cut to fit the buffer.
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
                // Reading one byte removes the whole datagram. Without this an unhandled datagram
                // would keep the notifier firing.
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
            // With no handler the bytes are read and dropped, for the same reason.
            if (OnDataAvailable)
                Raise(OnDataAvailable, 0);
            else
                ReceiveStr();
            return;
        }
        char probe;
        // MSG_PEEK leaves in place any byte that arrived since the count above, so the next
        // notification delivers it.
        const ssize_t n = ::recv(fd_.get(), &probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0)
            CloseSession(0);
        else if (n < 0 && !WouldBlock(errno))
            CloseSession(Code(errno));
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

void TWSocket::OnWritable() {
    try {
        if (state_ == wsConnecting) {
            int error = 0;
            socklen_t length = sizeof error;
            // SO_ERROR holds the result of the finished attempt, 0 for success. If the query
            // itself fails, its own error stands in.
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

// Runs a handler if one is set, and tells whether the same session is still open afterwards.
// Callers that go on using the socket must stop on false.
bool TWSocket::Raise(const Event& event, std::uint16_t error) {
    const auto session = session_;
    if (event) {
        try {
            event(*this, error);
        } catch (...) {
            // A handler that throws ends its session. The state test keeps a throwing
            // OnSessionClosed handler from closing again and recursing.
            if (session == session_ && state_ != wsClosed)
                CloseSession(0);
            return false;
        }
    }
    return session == session_ && state_ != wsClosed;
}

void TWSocket::CloseSession(std::uint16_t error) {
    // Teardown comes first, so the OnSessionClosed handler finds a closed socket and may set a new
    // address and call Connect() at once.
    Teardown();
    Raise(OnSessionClosed, error);
}

void TWSocket::Teardown() {
    // The notifiers go off before the descriptor closes, so Qt does not watch a number that the
    // system may hand out again.
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    fd_.reset();
    sendQueue_.clear();
    sendHead_ = 0;
    state_ = wsClosed;
    addr_.clear();
    port_.clear();
    proto_ = "tcp";
    // Makes posted outcomes and callers further up the stack see that their session is over.
    ++session_;
}
