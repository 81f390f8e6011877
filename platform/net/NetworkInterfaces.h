// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <netinet/in.h>
#include <string>
#include <vector>

// An interface that a broadcast can leave through: up with a link (a cable
// in, a Wi-Fi network joined), able to broadcast (an Ethernet or Wi-Fi card,
// a bridge; not loopback, not a point-to-point link such as a VPN tunnel),
// with an IPv4 address.
struct BroadcastInterface {
    unsigned int index = 0;
    std::string name;
    in_addr address{}; // its first IPv4 address, the probe's source
};

// The interfaces as they are now, each once, in the system's order; empty
// when there is none (loopback only) or they cannot be read.
std::vector<BroadcastInterface> BroadcastInterfaces();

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
