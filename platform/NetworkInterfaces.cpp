// SPDX-License-Identifier: MIT
#include "platform/NetworkInterfaces.h"

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>

// Walks the system's address list, which has an entry per address, and keeps the first usable IPv4
// entry of each interface. Names and addresses are copied out before the list is freed.
std::vector<BroadcastInterface> BroadcastInterfaces() {
    std::vector<BroadcastInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned int flags = entry->ifa_flags;
        // An entry may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_BROADCAST) == 0 ||
            (flags & IFF_LOOPBACK) != 0 || (flags & IFF_POINTOPOINT) != 0)
            continue;
        // A second address has a label of its own ("eth0:1"); the interface
        // is what comes before it.
        std::string name = entry->ifa_name;
        // Without a colon, find() gives npos and the whole name stays.
        name = name.substr(0, name.find(':'));
        const unsigned int index = if_nametoindex(name.c_str());
        // Index 0 means that the name is no longer known. "eth0" and "eth0:1" share one index, so
        // the second is skipped.
        if (index == 0 || std::any_of(found.begin(), found.end(), [&](const BroadcastInterface& i) {
                return i.index == index;
            }))
            continue;
        found.push_back(
            {index, name, reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr});
    }
    freeifaddrs(list);
    return found;
}
