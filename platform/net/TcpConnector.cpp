// SPDX-License-Identifier: MIT
#include "platform/net/TcpConnector.h"

#include "platform/net/AddressResolution.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketFailures.h"

#include <QTimer>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace {

// What the name server answers may change: a name appears once the network or
// the name server is up, a typing mistake is mended. Such an answer fails the
// attempt, and the next attempt asks again.
bool IsNameServerAnswer(int code) {
    return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_DATA;
}

} // namespace

TcpConnector::TcpConnector(Handlers handlers) : handlers_(std::move(handlers)) {
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnWritable(); });
}

void TcpConnector::Forget() {
    peer_ = {};
    toName_ = false;
}

void TcpConnector::Start(const SocketAddress& address) {
    Cancel();
    Forget();
    addresses_ = {address};
    TryNextAddress();
}

void TcpConnector::StartLookup(const std::string& name, std::uint16_t port) {
    Cancel();
    Forget();
    toName_ = true;
    name_ = name;
    stage_ = Stage::Lookup;
    resolution_.Resolve(name, timeLimit_, [this, port](const NameResolution::Answer& answer) {
        OnLookedUp(port, answer);
    });
}

void TcpConnector::Cancel() {
    ++attempt_;
    stage_ = Stage::Idle;
    writeNotifier_.setEnabled(false);
    resolution_.Cancel();
    fd_.reset();
    addresses_.clear();
    nextAddress_ = 0;
}

void TcpConnector::OnLookedUp(std::uint16_t port, const NameResolution::Answer& answer) {
    if (stage_ != Stage::Lookup)
        return;
    nameAnswer_ = answer;
    // Not now, or not yet: the name may appear as the network or its name
    // server comes up, so the attempt fails and is tried again.
    if (IsNameServerAnswer(answer.error))
        return End(answer.error);
    if (answer.error != 0)
        return End("connect: " + HostLookupErrorText(name_, answer.error));
    addresses_ = answer.addresses;
    for (SocketAddress& address : addresses_)
        address.SetPort(port);
    try {
        TryNextAddress();
    } catch (const ESocketException& e) {
        End(std::string(e.what()));
    }
}

void TcpConnector::TryNextAddress() {
    peer_ = addresses_.at(nextAddress_++);
    Connect(peer_);
}

void TcpConnector::Connect(const SocketAddress& destination) {
    fd_.reset(socket(destination.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
        const int error = errno;
        // The address's family is not spoken here: its outcome, and a name's
        // next address is tried.
        if (IsFamilyNotSpoken(error))
            return QueueOutcome(SocketErrorCode(error));
        FailSetup("socket", error);
    }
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
    if (timeLimit_.count() > 0) {
        const unsigned int limit = static_cast<unsigned int>(timeLimit_.count());
        if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) < 0)
            FailSetup("setsockopt", errno);
    }

    const int rc = ::connect(fd_.get(), destination.Get(), destination.Length());
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0 || IsConnectOutcome(error))
        return QueueOutcome(rc == 0 ? 0 : SocketErrorCode(error));
    if (error != EINPROGRESS)
        FailSetup("Connect", error);
    stage_ = Stage::Handshake;
    writeNotifier_.setSocket(fd_.get());
    writeNotifier_.setEnabled(true);
}

void TcpConnector::FailSetup(const char* function, int errnoValue) {
    // The half-made socket is released, so that a later attempt starts fresh.
    Cancel();
    throw SystemCallFailure(errnoValue, function);
}

// Linux may answer a connect at once; the outcome still arrives later, as
// every other does, so that the caller's wait sees it like any.
void TcpConnector::QueueOutcome(int code) {
    stage_ = Stage::OutcomeQueued;
    QTimer::singleShot(0, &context_, [this, attempt = attempt_, code] {
        try {
            if (attempt == attempt_ && stage_ == Stage::OutcomeQueued)
                Finish(code);
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

void TcpConnector::OnWritable() {
    try {
        if (stage_ != Stage::Handshake) {
            writeNotifier_.setEnabled(false);
            return;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            error = errno;
        Finish(error == 0 ? 0 : SocketErrorCode(error));
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

void TcpConnector::Finish(int code) {
    writeNotifier_.setEnabled(false);
    if (code == 0)
        code = CheckConnection();
    if (code == 0 || code == WSAECONNRESET || nextAddress_ >= addresses_.size())
        return End(code);
    // This address does not answer; the attempt goes on with the next.
    fd_.reset();
    try {
        TryNextAddress();
    } catch (const ESocketException& e) {
        End(std::string(e.what()));
    }
}

int TcpConnector::CheckConnection() const {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &localLength) < 0 ||
        getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) < 0) {
        // Gone between its outcome and this look: the server reset it.
        const int error = errno;
        return error == ENOTCONN ? WSAECONNRESET : SocketErrorCode(error);
    }
    if (SocketAddress(reinterpret_cast<const sockaddr*>(&local), localLength) ==
        SocketAddress(reinterpret_cast<const sockaddr*>(&peer), peerLength))
        return WSAECONNREFUSED; // nothing listens: the connect met its own end
    // A limit that stayed would end a connection whose peer stops reading, so
    // a connection whose limit cannot be lifted is not kept.
    const unsigned int systemDefault = 0;
    if (timeLimit_.count() > 0 && setsockopt(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT,
                                             &systemDefault, sizeof systemDefault) < 0)
        return SocketErrorCode(errno);
    return 0;
}

void TcpConnector::End(int code) {
    stage_ = Stage::Idle;
    addresses_.clear();
    nextAddress_ = 0;
    handlers_.outcome(code);
}

void TcpConnector::End(const std::string& text) {
    Cancel();
    handlers_.failed(text);
}
