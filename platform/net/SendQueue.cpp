// SPDX-License-Identifier: MIT
#include "platform/net/SendQueue.h"

#include "platform/net/SocketFailures.h"

#include <cerrno>
#include <sys/socket.h>

namespace {

// Once this much of the queue has been sent, the sent part is dropped.
constexpr std::size_t kCompactThreshold = 64 * 1024;

} // namespace

// Both change together: Pending() subtracts head_ from the size, and a head_ left behind would
// make that unsigned result wrap.
void SendQueue::Clear() {
    queue_.clear();
    head_ = 0;
}

SendQueue::Drained SendQueue::DrainTo(int fd) {
    Drained drained;
    while (Pending() > 0) {
        const ssize_t n = ::send(fd, queue_.data() + head_, Pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            head_ += static_cast<std::size_t>(n);
            drained.sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : 0;
        if (n < 0 && WouldBlock(error)) {
            // Erasing moves the unsent rest to the front, so it is done only after 65536 sent
            // bytes have gathered, not at every full socket.
            if (head_ >= kCompactThreshold) {
                queue_.erase(0, head_);
                head_ = 0;
            }
            drained.end = Drained::End::Full;
            return drained;
        }
        // What was not taken stays queued, with head_ past the bytes that were; Clear() drops it.
        drained.end = Drained::End::Failed;
        drained.error = error;
        return drained;
    }
    Clear();
    return drained;
}
