// SPDX-License-Identifier: MIT
#include "platform/net/RaceOrder.h"

#include <algorithm>

// Splits the addresses by whether they are of the starting family, then merges the two lists turn
// by turn. An empty list returns early because front() needs an element.
std::vector<SocketAddress> RaceOrder(const std::vector<SocketAddress>& addresses, int firstFamily) {
    if (addresses.empty())
        return {};
    const bool hasFirst =
        std::any_of(addresses.begin(), addresses.end(),
                    [firstFamily](const SocketAddress& a) { return a.Family() == firstFamily; });
    const int first = hasFirst ? firstFamily : addresses.front().Family();
    std::vector<SocketAddress> leading;
    std::vector<SocketAddress> other;
    for (const SocketAddress& address : addresses)
        (address.Family() == first ? leading : other).push_back(address);

    std::vector<SocketAddress> order;
    order.reserve(addresses.size());
    // Counts to the longer list's length, so a surplus follows at the end: A1 A2 A3 and B1 give A1
    // B1 A2 A3.
    for (std::size_t i = 0; i < std::max(leading.size(), other.size()); ++i) {
        if (i < leading.size())
            order.push_back(leading[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}
