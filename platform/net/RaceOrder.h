// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <vector>

// The order in which a name's addresses race: the two families take turns,
// one address each, so that a family whose every address is dead costs one
// delay, not one for each of its addresses. `firstFamily` begins when the
// name has an address of it (the family that connected last time); else the
// family of the resolver's first address does. Within a family the
// resolver's order stands.
std::vector<SocketAddress> RaceOrder(const std::vector<SocketAddress>& addresses, int firstFamily);
