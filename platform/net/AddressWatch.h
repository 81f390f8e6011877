// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/SocketAddress.h"

#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <optional>

// Tells when one of this machine's addresses goes away: a DHCP lease that
// moved to another address, a VPN that went down, an address taken off by
// hand. A connection from that address can carry nothing any more, and the
// system would try it for a quarter of an hour. The kernel announces every
// address that goes on a netlink socket, so the watch costs nothing while
// nothing changes. On the same socket it tells when one interface loses its
// carrier (a cable pulled, a switch port down), which the kernel announces
// there as well.
class AddressWatch {
public:
    AddressWatch();
    ~AddressWatch() { Stop(); }
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // Watches for `address` (its port aside) to leave every interface;
    // `gone` runs once, from the message loop, when it has. False, with
    // errno set, when the system lets nobody watch: then nothing is told.
    bool Watch(const SocketAddress& address, std::function<void()> gone);
    // While the address is watched, also tells through `announced`, from
    // the message loop, each time the interface of `index` is announced:
    // whether it has a carrier (false too when it is gone), or nothing when
    // announcements were lost and any of them may have been its. Ends with
    // Stop().
    using CarrierAnnounced = std::function<void(std::optional<bool> carrier)>;
    void WatchCarrier(unsigned int index, CarrierAnnounced announced);
    void Stop();

private:
    void OnReadable();
    // Ends the watch and tells of the address that went.
    void Report();
    struct Announced {
        bool addressGone = false;
        std::optional<bool> carrier; // the last word of the watched interface
    };
    // What the announcements read say of the address and the interface.
    Announced Read(const char* data, std::size_t length) const;

    UniqueFd fd_;
    // Kept for the watch's life: `gone` may end the watch from within the
    // notifier's own signal.
    QSocketNotifier notifier_{QSocketNotifier::Read};
    SocketAddress address_;
    std::function<void()> gone_;
    unsigned int carrierIndex_ = 0; // 0: none watched
    CarrierAnnounced carrierAnnounced_;
    std::uint64_t watches_ = 0; // counts starts and stops: a posted report checks it
};
