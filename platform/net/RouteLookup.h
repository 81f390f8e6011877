// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <optional>
#include <string>
#include <vector>

// The interface that this machine's route to `peer` leaves by, for a
// connection from its address `local`, as the kernel answers the question
// now; nothing when it cannot be asked or has no route. The interface that
// holds the local address need not be that one: the route decides where a
// segment goes.
struct RouteInterface {
    unsigned int index = 0;
    std::string name;
};
std::optional<RouteInterface> RouteInterfaceTo(const SocketAddress& peer,
                                               const SocketAddress& local);

// The interfaces that an IPv4 default route of the main routing table leaves
// by, whatever its metric, each once, as the kernel lists them now; empty
// when there is none or the routes cannot be read. A route dump, which the
// kernel serves under its network lock: never on a telegram's path.
std::vector<unsigned int> DefaultRouteInterfaces();
