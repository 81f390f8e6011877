// SPDX-License-Identifier: MIT
#include "platform/net/NetworkInterfaces.h"

#include "platform/net/RouteLookup.h"

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <iterator>
#include <net/if.h>
// After net/if.h, which it then completes with the carrier flag.
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// A second address has a label of its own ("eth0:1"); the interface is what
// comes before it.
std::string InterfaceName(const char* label) {
    // "eth0:1" gives "eth0"; without a colon find() returns npos and the whole label stays.
    std::string name = label;
    return name.substr(0, name.find(':'));
}

// Whether the interface's address is the one given. A link-local IPv6
// address is the same on many cards: only the card of its zone has it.
bool SameHost(const ifaddrs& entry, const SocketAddress& address) {
    const sockaddr* own = entry.ifa_addr;
    // getifaddrs also lists interfaces without an address, with a null ifa_addr.
    if (own == nullptr || own->sa_family != address.Family())
        return false;
    if (own->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(address.Get())->sin_addr.s_addr;
    if (own->sa_family != AF_INET6)
        return false;
    const auto* wanted = reinterpret_cast<const sockaddr_in6*>(address.Get());
    if (std::memcmp(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr, &wanted->sin6_addr,
                    sizeof(in6_addr)) != 0)
        return false;
    // An address without a zone matches on any card. if_nametoindex gives 0 for a name it does not
    // know, which can't equal a zone that is set.
    return wanted->sin6_scope_id == 0 ||
           if_nametoindex(InterfaceName(entry.ifa_name).c_str()) == wanted->sin6_scope_id;
}

bool Holds(const std::vector<unsigned int>& cards, unsigned int index) {
    return std::find(cards.begin(), cards.end(), index) != cards.end();
}

} // namespace

std::vector<BroadcastPath> BroadcastPaths(const std::vector<std::string>& only) {
    std::vector<BroadcastPath> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned int flags = entry->ifa_flags;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr || (flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 ||
            (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0 ||
            (flags & IFF_POINTOPOINT) != 0)
            continue;
        const std::string name = InterfaceName(entry->ifa_name);
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end())
            continue;
        const unsigned int index = if_nametoindex(name.c_str());
        if (index == 0)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (std::any_of(found.begin(), found.end(), [&](const BroadcastPath& path) {
                return path.index == index && path.address.s_addr == address.s_addr;
            }))
            continue;
        found.push_back({index, name, address,
                         reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr});
    }
    freeifaddrs(list);
    // Each interface's addresses together, interfaces in the order they came.
    std::vector<BroadcastPath> grouped;
    for (const BroadcastPath& path : found) {
        if (std::any_of(grouped.begin(), grouped.end(),
                        [&](const BroadcastPath& p) { return p.index == path.index; }))
            continue;
        std::copy_if(found.begin(), found.end(), std::back_inserter(grouped),
                     [&](const BroadcastPath& p) { return p.index == path.index; });
    }
    if (!grouped.empty()) {
        const std::vector<unsigned int> cards = DefaultRouteInterfaces();
        for (BroadcastPath& path : grouped)
            path.carriesDefaultRoute = Holds(cards, path.index);
    }
    return grouped;
}

std::optional<BroadcastPath> PathOfAddress(in_addr address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<BroadcastPath> path;
    for (const ifaddrs* entry = list; entry != nullptr && !path; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr ||
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr !=
                address.s_addr)
            continue;
        const std::string name = InterfaceName(entry->ifa_name);
        if (const unsigned int index = if_nametoindex(name.c_str()); index != 0)
            path =
                BroadcastPath{index, name, address,
                              reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr};
    }
    freeifaddrs(list);
    if (path)
        path->carriesDefaultRoute = Holds(DefaultRouteInterfaces(), path->index);
    return path;
}

AddressHolder HolderOf(const SocketAddress& address) {
    ifaddrs* list = nullptr;
    // An empty address is answered as Unknown, like a list that cannot be read; Gone is kept for a
    // list that was read and does not hold the address.
    if (address.Empty() || getifaddrs(&list) != 0)
        return {};
    // Where cards share the address, one with a link is the one that counts.
    AddressHolder holder{AddressHolder::State::Gone, {}};
    // If the first card that holds the address has no link and a later one has, the later one
    // replaces it. If none has a link, the last one found is reported.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!SameHost(*entry, address))
            continue;
        const bool up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        holder = {up ? AddressHolder::State::Up : AddressHolder::State::NoLink,
                  InterfaceName(entry->ifa_name)};
        if (up)
            break;
    }
    freeifaddrs(list);
    return holder;
}

bool FlagsSayCarrier(unsigned int flags) {
    return (flags & IFF_UP) != 0 && (flags & IFF_LOWER_UP) != 0;
}

// The driver's own word, given the moment the carrier goes; the flags and
// the kernel's announcement follow it only when the kernel's link events
// have run, up to a second later for a card.
std::optional<bool> HasCarrier(int fd, const std::string& name) {
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name)
        return std::nullopt;
    std::memcpy(request.ifr_name, name.data(), name.size());
    ethtool_value link{ETHTOOL_GLINK, 0};
    request.ifr_data = reinterpret_cast<char*>(&link);
    if (ioctl(fd, SIOCETHTOOL, &request) == 0)
        return link.data != 0;
    // No driver word: the flags, without the carrier's own bit, which does
    // not fit the call's field.
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        return std::nullopt;
    const auto flags = static_cast<unsigned short>(request.ifr_flags);
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}
