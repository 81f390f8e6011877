// SPDX-License-Identifier: MIT
#include "platform/net/HostLookup.h"

#include "platform/UniqueFd.h"
#include "platform/net/SocketErrors.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

// What the lookup thread and the GUI thread share. The thread writes the
// result, then signals the eventfd; the eventfd lives as long as either side
// holds this, so the thread never writes to a descriptor that was reused.
struct HostLookup::Shared {
    UniqueFd finished{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    HostLookupResult result;
    std::atomic<bool> ready{false};
};

HostLookup::HostLookup(const std::string& host, Done done)
    : shared_(std::make_shared<Shared>()), done_(std::move(done)) {
    if (!shared_->finished.valid()) {
        // Out of descriptors: the lookup fails as the socket would.
        shared_->result.error = SocketErrorFromErrno(errno);
        shared_->ready = true;
        QMetaObject::invokeMethod(
            &context_, [this] { OnFinished(); }, Qt::QueuedConnection);
        return;
    }
    finished_ = std::make_unique<QSocketNotifier>(shared_->finished.get(), QSocketNotifier::Read);
    QObject::connect(finished_.get(), &QSocketNotifier::activated, &context_,
                     [this] { OnFinished(); });

    try {
        std::thread([shared = shared_, host] {
            shared->result = LookUpHostName(host);
            Signal(*shared);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had now (the process is at its limit): a failure
        // that may pass, reported as the resolver reports one.
        shared_->result.error = WSATRY_AGAIN;
        Signal(*shared_);
    }
}

void HostLookup::Signal(Shared& shared) {
    shared.ready.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (write(shared.finished.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

HostLookup::~HostLookup() = default;

void HostLookup::OnFinished() {
    if (finished_)
        finished_->setEnabled(false);
    if (!shared_->ready.load(std::memory_order_acquire) || !done_)
        return;
    // The callback may destroy this object: nothing here is touched after it.
    const Done done = std::exchange(done_, nullptr);
    const HostLookupResult result = shared_->result;
    done(result);
}
