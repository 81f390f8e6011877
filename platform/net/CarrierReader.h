// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>

// Reads one card's carrier on a small thread of its own, shortly before each
// second of the wall clock, and publishes it for the message loop to take
// without a system call. The driver's word (ethtool's link state) is the
// earliest a program can learn that a cable was pulled, but the kernel
// serves it under its network lock, which every network namespace of the
// machine shares: where another program makes and deletes namespaces in
// bulk, one reading can wait more than a second. Here it waits on this
// thread, and the telegram takes the last reading there is.
//
// A card that cannot lose a carrier (loopback) is not read at all.
class CarrierReader {
public:
    // Read this long before each second: the telegram leaves right after it.
    static constexpr int kAheadMs = 80;

    CarrierReader();
    // Does not wait for a reading in progress: the thread ends after it.
    ~CarrierReader();
    CarrierReader(const CarrierReader&) = delete;
    CarrierReader& operator=(const CarrierReader&) = delete;

    // Reads the card of that name from now on, the first time at once;
    // empty: none.
    void Follow(const std::string& card);
    // Reads once more at once, as when the kernel announced a change.
    void ReadNow();
    // The last reading of the card followed; nothing before the first, for
    // a card without a carrier to lose, or where the system cannot tell.
    std::optional<bool> Carrier() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
