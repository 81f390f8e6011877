// SPDX-License-Identifier: MIT
#include "platform/net/AddressRace.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"
#include "platform/net/SocketFailures.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

AddressRace::AddressRace(Handlers handlers) : handlers_(std::move(handlers)) {
    next_.setSingleShot(true);
    // A coarse timer may fire a twentieth early: the delay is a promise to
    // the address before.
    next_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&next_, &QTimer::timeout, &context_, [this] {
        try {
            StartNextOrFail();
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

void AddressRace::Forget() {
    peer_ = {};
    started_.clear();
}

void AddressRace::Start(std::vector<SocketAddress> addresses) {
    Cancel();
    Forget();
    addresses_ = std::move(addresses);
    if (timeLimit_.count() > 0)
        deadline_ = std::chrono::steady_clock::now() + timeLimit_;
    StartNext();
}

void AddressRace::Cancel() {
    ++race_;
    next_.stop();
    handshakes_.clear();
    addresses_.clear();
    deadline_.reset();
    last_.reset();
    timedOut_.reset();
    fd_.reset();
}

void AddressRace::StartNext() {
    const std::size_t index = handshakes_.size();
    if (index >= addresses_.size())
        return;
    std::chrono::milliseconds limit{0};
    if (deadline_) {
        limit = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                             std::chrono::steady_clock::now());
        // Spent: what has started may still answer, nothing new starts.
        if (limit.count() <= 0)
            return;
    }
    peer_ = addresses_[index];
    started_.push_back(peer_);
    handshakes_.emplace_back();
    Connect(index, limit);
    if (handshakes_.size() < addresses_.size())
        next_.start(delay_);
}

bool AddressRace::StartNextOrFail() {
    try {
        StartNext();
        return true;
    } catch (const ESocketException& e) {
        // The race has been cancelled already.
        handlers_.failed(e.what());
        return false;
    }
}

void AddressRace::Connect(std::size_t index, std::chrono::milliseconds limit) {
    const SocketAddress& destination = addresses_[index];
    UniqueFd& fd = handshakes_[index].fd;
    fd.reset(socket(destination.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        const int error = errno;
        // The address's family is not spoken here, or the system is short of
        // descriptors or memory for now: a failure of this address, and the
        // next one starts.
        if (IsFamilyNotSpoken(error) || IsPassingShortage(error))
            return QueueAnswer(index, SocketErrorCode(error));
        FailSetup("socket", error);
    }
    // Closing must not wait for unsent data: it resets the connection at once.
    const linger lingerOnZero{1, 0};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lingerOnZero, sizeof lingerOnZero) < 0)
        FailSetup("setsockopt", errno);
    // Each send leaves at once as a segment of its own: a small message must
    // not wait for the acknowledgement of the one before (Nagle).
    const int noDelay = 1;
    if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) < 0)
        FailSetup("setsockopt", errno);
    // Bounds the wait for an answer to the handshake by what is left of the
    // race's limit; lifted once connected.
    if (limit.count() > 0) {
        const unsigned int left = static_cast<unsigned int>(limit.count());
        if (setsockopt(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &left, sizeof left) < 0)
            FailSetup("setsockopt", errno);
    }

    const int rc = ::connect(fd.get(), destination.Get(), destination.Length());
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0 || IsConnectOutcome(error) || IsPassingShortage(error))
        return QueueAnswer(index, rc == 0 ? 0 : SocketErrorCode(error));
    if (error != EINPROGRESS)
        FailSetup("Connect", error);
    auto& writable = handshakes_[index].writable;
    writable = std::make_unique<QSocketNotifier>(fd.get(), QSocketNotifier::Write);
    QObject::connect(writable.get(), &QSocketNotifier::activated, &context_, [this, index] {
        try {
            OnWritable(index);
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

void AddressRace::FailSetup(const char* function, int errnoValue) {
    // The half-made socket and the rest of the race are released, so that a
    // later attempt starts fresh.
    Cancel();
    throw SystemCallFailure(errnoValue, function);
}

// Linux may answer a connect at once; the answer still arrives later, as
// every other does, so that the caller's wait sees it like any.
void AddressRace::QueueAnswer(std::size_t index, int code) {
    QTimer::singleShot(0, &context_, [this, race = race_, index, code] {
        try {
            if (race == race_ && index < handshakes_.size() && handshakes_[index].waiting)
                Answered(index, code);
        } catch (...) {
            // Nothing escapes into Qt's dispatch.
        }
    });
}

void AddressRace::OnWritable(std::size_t index) {
    if (index >= handshakes_.size() || !handshakes_[index].waiting)
        return;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(handshakes_[index].fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        error = errno;
    Answered(index, error == 0 ? 0 : SocketErrorCode(error));
}

void AddressRace::Answered(std::size_t index, int code) {
    Handshake& handshake = handshakes_[index];
    handshake.waiting = false;
    handshake.writable.reset();
    if (code == 0)
        code = CheckConnection(handshake.fd.get());
    if (code == 0 || code == WSAECONNRESET)
        return End(index, code);

    handshake.fd.reset();
    last_ = Failure{code, index};
    if (code == WSAETIMEDOUT && (!timedOut_ || index < timedOut_->index))
        timedOut_ = last_;
    // It no longer holds the next one back.
    next_.stop();
    if (!StartNextOrFail())
        return;
    if (!AnyWaiting()) {
        const Failure failure = timedOut_ ? *timedOut_ : *last_;
        End(failure.index, failure.code);
    }
}

bool AddressRace::AnyWaiting() const {
    return std::any_of(handshakes_.begin(), handshakes_.end(),
                       [](const Handshake& handshake) { return handshake.waiting; });
}

int AddressRace::CheckConnection(int fd) const {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) < 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) < 0) {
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
    if (timeLimit_.count() > 0 &&
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &systemDefault, sizeof systemDefault) < 0)
        return SocketErrorCode(errno);
    return 0;
}

void AddressRace::End(std::size_t index, int code) {
    peer_ = addresses_[index];
    UniqueFd winner = std::move(handshakes_[index].fd);
    Cancel();
    fd_ = std::move(winner);
    handlers_.outcome(code);
}
