// SPDX-License-Identifier: MIT
#include "tests/support/PrivateNetwork.h"

#include <cstring>
#include <net/if.h>

bool InPrivateNetwork() {
    struct if_nameindex* interfaces = if_nameindex();
    // Failing to list the interfaces counts as not private, so the suites refuse to run.
    if (interfaces == nullptr)
        return false;
    bool onlyLoopback = true;
    // The array ends with an entry whose index is 0.
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::strcmp(i->if_name, "lo") != 0)
            onlyLoopback = false;
    }
    if_freenameindex(interfaces);
    return onlyLoopback;
}
