// SPDX-License-Identifier: MIT
#include "platform/net/CarrierReader.h"

#include "platform/UniqueFd.h"
#include "platform/net/NetworkInterfaces.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

enum Published : int { kUnknown = -1, kDown = 0, kUp = 1 };

// A socket to ask the interfaces through: any family the system has.
UniqueFd InterfaceSocket() {
    for (const int family : {AF_INET, AF_INET6, AF_UNIX}) {
        UniqueFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.valid())
            return fd;
    }
    return {};
}

// Loopback's carrier never goes. The flags are read without the network
// lock; where they cannot be read, the card is read as any other.
bool IsLoopback(int fd, const std::string& card) {
    ifreq request{};
    if (card.empty() || card.size() >= sizeof request.ifr_name)
        return false;
    std::memcpy(request.ifr_name, card.data(), card.size());
    return ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0;
}

// How long until kAheadMs before the next second of the wall clock that is
// still that far ahead.
timespec UntilNextReading() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto at = ceil<seconds>(now) - milliseconds(CarrierReader::kAheadMs);
    if (at <= now)
        at += seconds(1);
    const auto wait = duration_cast<nanoseconds>(at - now).count();
    return {static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
}

} // namespace

struct CarrierReader::Shared {
    std::mutex mutex;
    std::string card;             // guarded by mutex
    std::uint64_t generation = 0; // guarded: counts Follow() and ReadNow()
    bool stop = false;            // guarded
    bool running = false;         // guarded: the thread was started
    std::atomic<int> carrier{kUnknown};
    UniqueFd fd = InterfaceSocket();
    // Wakes the thread for a change; a wait and a reading are then all a
    // second costs it. Without it, changes are seen at the next reading.
    UniqueFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    // Called with the mutex held, after a change.
    void Wake() const {
        const std::uint64_t one = 1;
        if (wake.valid() && write(wake.get(), &one, sizeof one) < 0) {
            // Only a full counter refuses, and that wakes the thread anyway.
        }
    }

    void Run() {
        for (;;) {
            std::string name;
            std::uint64_t asked = 0;
            {
                const std::lock_guard lock(mutex);
                if (stop)
                    return;
                name = card;
                asked = generation;
            }
            // May wait behind the network lock: nobody waits for it here.
            const std::optional<bool> reading =
                name.empty() ? std::nullopt : HasCarrier(fd.get(), name);
            {
                const std::lock_guard lock(mutex);
                if (stop)
                    return;
                if (asked != generation)
                    continue; // another card, or a reading wanted now
                carrier.store(reading ? (*reading ? kUp : kDown) : kUnknown,
                              std::memory_order_release);
            }
            // A change made since the reading has counted up the wake-up
            // already, so that the wait ends at once.
            pollfd woken{wake.get(), POLLIN, 0};
            const timespec wait = UntilNextReading();
            if (ppoll(&woken, 1, name.empty() ? nullptr : &wait, nullptr) > 0 &&
                (woken.revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                if (read(wake.get(), &count, sizeof count) < 0) {
                    // Another wake-up read it first: nothing is lost.
                }
            }
        }
    }
};

CarrierReader::CarrierReader() : shared_(std::make_shared<Shared>()) {}

CarrierReader::~CarrierReader() {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->Wake();
}

void CarrierReader::Follow(const std::string& card) {
    const bool read = shared_->fd.valid() && !card.empty() && !IsLoopback(shared_->fd.get(), card);
    const std::lock_guard lock(shared_->mutex);
    shared_->card = read ? card : std::string();
    ++shared_->generation;
    shared_->carrier.store(kUnknown, std::memory_order_release);
    if (read && !shared_->running) {
        shared_->running = true;
        // Holds the shared part, so that it outlives this reader while a
        // reading is still waiting.
        std::thread([shared = shared_] { shared->Run(); }).detach();
    }
    shared_->Wake();
}

void CarrierReader::ReadNow() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->card.empty())
        return;
    ++shared_->generation;
    shared_->Wake();
}

std::optional<bool> CarrierReader::Carrier() const {
    const int carrier = shared_->carrier.load(std::memory_order_acquire);
    if (carrier == kUnknown)
        return std::nullopt;
    return carrier == kUp;
}
