// SPDX-License-Identifier: MIT
#include "bench/season/SinkServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Accepts connections on a non-blocking listener driven by Qt socket notifiers, so it needs a
// running event loop in its thread. Listen sets up the notifier that calls Accept, and Accept
// treats each new connection by the mode set at that moment. Kept connections get a notifier of
// their own that calls Read until the peer closes or an error ends them.
SinkServer::~SinkServer() {
    for (auto& [connection, notifier] : kept_)
        close(connection);
    if (listener_ >= 0)
        close(listener_);
}

bool SinkServer::Listen(const char* address) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof where;
    // A failed socket call is caught here too. After a later failure listener_ stays set, and the
    // destructor closes it.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length) != 0)
        return false;
    // The port was 0 for bind; getsockname has filled in the real one.
    port_ = ntohs(where.sin_port);
    incoming_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(incoming_.get(), &QSocketNotifier::activated, [this] { Accept(); });
    return true;
}

void SinkServer::Accept() {
    for (;;) {
        // Takes all waiting connections in one go; the non-blocking listener ends the loop once
        // none is left.
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            return;
        ++accepted;
        if (mode == Mode::Reset) {
            // Lingering for zero seconds makes close send a reset instead of an orderly end.
            const linger reset{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        if (mode != Mode::Keep) {
            close(connection);
            continue;
        }
        auto notifier = std::make_unique<QSocketNotifier>(connection, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [this, connection] { Read(connection); });
        kept_[connection] = std::move(notifier);
    }
}

void SinkServer::Read(int connection) {
    char buffer[4096];
    // Whatever exceeds the buffer makes the notifier fire again.
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n > 0) {
        bytesRead += n;
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The notifier goes first, then its descriptor.
    kept_.erase(connection);
    // The number can be reused by the next accept, so its entry in kept_ must be gone first.
    close(connection);
}
