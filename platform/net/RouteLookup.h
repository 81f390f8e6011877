// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <optional>
#include <string>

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
