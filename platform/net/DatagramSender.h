// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketAddress.h"

#include <string>
#include <string_view>
#include <vector>

struct in_pktinfo;

// Sends `text` as one datagram from the socket `fd` to `destination`,
// without waiting; `via` (where given) chooses the interface and the source
// address (IP_PKTINFO). False when it failed, with errno set.
bool SendDatagramVia(int fd, const SocketAddress& destination, std::string_view text,
                     const in_pktinfo* via);

// Sends the datagrams of one UDP socket. A datagram to one address takes the
// route. A datagram to the limited broadcast address 255.255.255.255 leaves
// once from every IPv4 address of every interface that is up and can
// broadcast (BroadcastPaths), chosen per datagram with IP_PKTINFO and looked
// up anew for each, all from the one socket and its one port, so that a
// reply to any of them reaches it: the route would take it out of the
// interface of the default route only, or into a tunnel. Where there is no
// such interface it takes the route too, unless the interfaces are named.
class DatagramSender {
public:
    // Sends `text` from the socket `fd` to `destination`: 0 when it left
    // (anywhere), else the errno of the gravest failure; ENETDOWN when the
    // interfaces are named and none of them can take a broadcast.
    int Send(int fd, const SocketAddress& destination, const std::string& text);

    // Broadcasts leave only through the interfaces of these names, and never
    // along the route; empty: through every one.
    void SetInterfaces(std::vector<std::string> names) { only_ = std::move(names); }

    // Where the last broadcast left from: each path it took, or the one the
    // route took (where the system tells); empty when it left nowhere.
    const std::vector<BroadcastPath>& Paths() const { return paths_; }
    // Whether the last broadcast took the route.
    bool TookRoute() const { return tookRoute_; }

private:
    int Broadcast(int fd, const SocketAddress& destination, const std::string& text,
                  const std::vector<BroadcastPath>& paths);
    std::vector<std::string> only_;
    std::vector<BroadcastPath> paths_;
    bool tookRoute_ = false;
};
