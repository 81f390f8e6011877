// SPDX-License-Identifier: MIT
#include "bench/chaos/CampaignServer.h"

#include "tools/monitor/Monitor.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Below the least Linux allows: it raises this to its minimum, and doubles
// that for its own bookkeeping.
constexpr int kReceiveBuffer = 1024;

QString SystemError(const char* call) {
    return QString(call) + ": " + std::strerror(errno);
}

} // namespace

CampaignServer::~CampaignServer() {
    StopListening();
}

QString CampaignServer::Listen(quint16 port) {
    port_ = port;
    // Non-blocking, so the loop in Accept ends when no connection waits instead of stopping the
    // event loop.
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_.valid())
        return SystemError("socket");
    const int on = 1;
    // Lets ListenAgain bind the same port while connections this side closed are still in
    // TIME_WAIT; without it bind would fail with EADDRINUSE.
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted connections inherit it, and it fixes the window they offer.
    setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return SystemError("bind");
    if (listen(listener_.get(), 8) != 0)
        return SystemError("listen");
    acceptable_.reset(new QSocketNotifier(listener_.get(), QSocketNotifier::Read));
    QObject::connect(acceptable_.get(), &QSocketNotifier::activated, [this] { Accept(); });
    return {};
}

void CampaignServer::StopListening() {
    // The notifier goes before its descriptor, so it is never left watching a closed one.
    acceptable_.reset();
    listener_.reset();
    CloseAll();
}

void CampaignServer::CloseAll() {
    // End erases the entry it is given, so the loop takes the first one anew each time instead of
    // stepping an iterator.
    while (!connections_.empty())
        End(connections_.begin()->first, false);
}

void CampaignServer::SetClosing(bool closing) {
    closing_ = closing;
    if (closing)
        CloseAll();
}

void CampaignServer::SetResetting(bool resetting) {
    resetting_ = resetting;
    while (resetting && !connections_.empty())
        End(connections_.begin()->first, true);
}

void CampaignServer::SetReading(bool reading) {
    reading_ = reading;
    for (auto& [id, connection] : connections_)
        connection.readable->setEnabled(reading);
    if (!reading)
        return;
    // What waited in the receive queue is read now and marked as held; what
    // the clock still had queued follows and is judged as it comes.
    std::vector<std::pair<int, int>> queued;
    // The ids and byte counts are gathered first because Read can erase a connection, which would
    // break a loop over the map.
    for (auto& [id, connection] : connections_) {
        int bytes = 0;
        if (ioctl(connection.fd.get(), FIONREAD, &bytes) == 0 && bytes > 0)
            queued.emplace_back(id, bytes);
    }
    for (const auto& [id, bytes] : queued)
        Read(id, true, bytes);
}

void CampaignServer::Accept() {
    for (;;) {
        UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid())
            return;
        // Counted and reported before the checks below, so a connection that is closed or reset at
        // once still uses up a number.
        const int id = ++accepted_;
        if (onConnection)
            onConnection(id);
        if (resetting_ || closing_) {
            if (resetting_) {
                // Lingering on with a time of zero makes close send a reset instead of an orderly
                // end. Without resetting_, the descriptor is closed the normal way as it leaves
                // scope.
                const linger abortive{1, 0};
                setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            continue;
        }
        Connection& connection = connections_[id];
        connection.fd = std::move(fd);
        connection.readable.reset(new QSocketNotifier(connection.fd.get(), QSocketNotifier::Read));
        // A connection accepted while the server does not read starts with its notifier off, so
        // its bytes stay in the receive queue.
        connection.readable->setEnabled(reading_);
        QObject::connect(connection.readable.get(), &QSocketNotifier::activated,
                         [this, id] { Read(id, false); });
    }
}

// Without a limit this makes one recv of up to 4096 bytes. With one it calls itself until the
// limit is used up: 10000 queued bytes are taken as 4096, 4096 and 1808 when each recv fills its
// request. The connection is looked up by id each time, as a callback may have ended it meanwhile.
void CampaignServer::Read(int id, bool held, qsizetype limit) {
    auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    char buffer[4096];
    const size_t want =
        limit < 0 ? sizeof buffer : std::min(sizeof buffer, static_cast<size_t>(limit));
    const ssize_t n = recv(found->second.fd.get(), buffer, want, 0);
    if (n <= 0) {
        // Zero means the peer closed its side. EAGAIN, EWOULDBLOCK and EINTR say nothing about the
        // connection, so it stays open for the next signal.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            End(id, false);
        return;
    }
    // Taken once, right after recv, so telegrams from the same chunk share a time and the
    // callbacks' own duration does not count as lateness.
    const qint64 received = Monitor::LocalMicrosOfDay();
    const QList<QByteArray> telegrams = found->second.framer.Feed(QByteArray(buffer, n));
    for (const QByteArray& telegram : telegrams) {
        if (onTelegram)
            onTelegram({id, Classify(telegram, Dialect::Neu), received, held});
    }
    if (limit > n)
        Read(id, held, limit - n);
}

void CampaignServer::End(int id, bool reset) {
    auto found = connections_.find(id);
    if (found == connections_.end())
        return;
    if (reset) {
        const linger abortive{1, 0};
        setsockopt(found->second.fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    // Members are destroyed in reverse order of declaration, so the notifier is disabled before
    // the descriptor closes.
    connections_.erase(found);
}
