// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <string>
#include <vector>

struct BroadcastInterface;
struct in_pktinfo;

// Sends the datagrams of one UDP socket. A datagram to one address takes the
// route. A datagram to the limited broadcast address 255.255.255.255 leaves
// once out of every interface that is up and can broadcast, chosen per
// datagram with IP_PKTINFO and looked up anew for each, all from the one
// socket and its one port, so that a reply to any of them reaches it: the
// route would take it out of the interface of the default route only, or
// into a tunnel. Where there is no such interface it takes the route too.
class DatagramSender {
public:
    // Sends `text` from the socket `fd` to `destination`: 0 when it left
    // (anywhere), else the errno of the gravest failure.
    int Send(int fd, const SocketAddress& destination, const std::string& text);

    // The interfaces the last broadcast left through ("eth0 192.168.1.20");
    // empty when it took the route.
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    int Broadcast(int fd, const SocketAddress& destination, const std::string& text,
                  const std::vector<BroadcastInterface>& interfaces);
    // One send; false when it failed, with errno set.
    static bool SendVia(int fd, const SocketAddress& destination, const std::string& text,
                        const in_pktinfo* via);

    std::vector<std::string> paths_;
};
