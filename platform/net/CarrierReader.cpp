// SPDX-License-Identifier: MIT
#include "platform/net/CarrierReader.h"

#include "platform/UniqueFd.h"
#include "platform/net/NetworkInterfaces.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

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

// kAheadMs before the next second of the wall clock that is still that far
// ahead.
std::chrono::system_clock::time_point NextReading() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto at = ceil<seconds>(now) - milliseconds(CarrierReader::kAheadMs);
    if (at <= now)
        at += seconds(1);
    return time_point_cast<system_clock::duration>(at);
}

} // namespace

struct CarrierReader::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string card;             // guarded by mutex
    std::uint64_t generation = 0; // guarded: counts Follow() and ReadNow()
    bool stop = false;            // guarded
    bool running = false;         // guarded: the thread was started
    std::atomic<int> carrier{kUnknown};
    UniqueFd fd = InterfaceSocket();

    void Run() {
        std::unique_lock lock(mutex);
        while (!stop) {
            const std::string name = card;
            const std::uint64_t asked = generation;
            lock.unlock();
            // May wait behind the network lock: nobody waits for it here.
            const std::optional<bool> read =
                name.empty() ? std::nullopt : HasCarrier(fd.get(), name);
            lock.lock();
            if (asked != generation)
                continue; // another card, or a reading wanted now
            carrier.store(read ? (*read ? kUp : kDown) : kUnknown, std::memory_order_release);
            const auto asks = [&] { return stop || asked != generation; };
            if (name.empty())
                changed.wait(lock, asks);
            else
                changed.wait_until(lock, NextReading(), asks);
        }
    }
};

CarrierReader::CarrierReader() : shared_(std::make_shared<Shared>()) {}

CarrierReader::~CarrierReader() {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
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
    shared_->changed.notify_all();
}

void CarrierReader::ReadNow() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->card.empty())
        return;
    ++shared_->generation;
    shared_->changed.notify_all();
}

std::optional<bool> CarrierReader::Carrier() const {
    const int carrier = shared_->carrier.load(std::memory_order_acquire);
    if (carrier == kUnknown)
        return std::nullopt;
    return carrier == kUp;
}
