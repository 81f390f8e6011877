// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

// A way out for a broadcast: one IPv4 address of an interface that is up with
// a link (a cable in, a Wi-Fi network joined) and able to broadcast (an
// Ethernet or Wi-Fi card, a bridge; not loopback, not a point-to-point link
// such as a VPN tunnel). A card with addresses in two subnets is two paths,
// so that each subnet hears the datagram from an address of its own.
struct BroadcastPath {
    unsigned int index = 0; // of the interface
    std::string name;       // of the interface
    in_addr address{};      // the datagram's source
    in_addr netmask{};      // of the address's subnet
    // Whether an IPv4 default route leaves by this interface (of any metric;
    // RouteLookup.h): the card towards the wider network, where others are
    // local ones.
    bool carriesDefaultRoute = false;

    // Whether `peer` is on this path's subnet, which a host on its link has.
    bool Reaches(in_addr peer) const {
        return ((peer.s_addr ^ address.s_addr) & netmask.s_addr) == 0;
    }
};

// The paths as they are now, interfaces in the system's order, each one's
// addresses in theirs; only those of the interfaces named in `only`, unless
// it is empty. Empty when there is none (loopback only) or the interfaces
// cannot be read. It reads the routes too (carriesDefaultRoute): for a
// probe, never on a telegram's path.
std::vector<BroadcastPath> BroadcastPaths(const std::vector<std::string>& only = {});

// The interface that holds this machine's IPv4 `address`, as a path, whatever
// its kind, with its default route as BroadcastPaths() finds it; nothing when
// none holds it.
std::optional<BroadcastPath> PathOfAddress(in_addr address);

// The interface that holds one of this machine's addresses, and whether it
// has a link: an address can vanish (a DHCP lease that changed, a VPN that
// went down) and a card can lose its cable while the address stays.
struct AddressHolder {
    enum class State {
        Unknown, // the interfaces cannot be read
        Gone,    // no interface holds it
        NoLink,  // down, or without a cable or network
        Up,
    } state = State::Unknown;
    std::string name; // of the interface, where one holds it
};

// Who holds `address` (its port aside) now.
AddressHolder HolderOf(const SocketAddress& address);

// Whether interface flags, as the kernel gives them, say that it is up and
// has a carrier: a cable in and a link partner, a Wi-Fi network joined.
bool FlagsSayCarrier(unsigned int flags);

// Whether the interface of that name has a carrier now, asked through any
// socket `fd`; nothing when the system cannot tell.
std::optional<bool> HasCarrier(int fd, const std::string& name);
