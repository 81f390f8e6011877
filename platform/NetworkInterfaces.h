// SPDX-License-Identifier: MIT
#pragma once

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
