// SPDX-License-Identifier: MIT
#include "platform/net/DatagramSender.h"

#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketFailures.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

bool IsLimitedBroadcast(const SocketAddress& destination) {
    return destination.Family() == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(destination.Get())->sin_addr.s_addr ==
               htonl(INADDR_BROADCAST);
}

// Where a datagram left nowhere, the gravest failure decides, whatever the
// order of the interfaces: one that is a fault before one that breaks the
// socket before one that may pass.
int Gravity(int error) {
    return CannotTakeDatagramNow(error) ? 1 : IsBrokenConnection(error) ? 2 : 3;
}

} // namespace

int DatagramSender::Send(int fd, const SocketAddress& destination, const std::string& text) {
    paths_.clear();
    if (IsLimitedBroadcast(destination)) {
        if (const auto interfaces = BroadcastInterfaces(); !interfaces.empty())
            return Broadcast(fd, destination, text, interfaces);
    }
    // Along the route: one destination, or no interface to choose from.
    return SendVia(fd, destination, text, nullptr) ? 0 : errno;
}

// The datagram counts as sent when it left anywhere.
int DatagramSender::Broadcast(int fd, const SocketAddress& destination, const std::string& text,
                              const std::vector<BroadcastInterface>& interfaces) {
    int gravest = 0;
    for (const BroadcastInterface& via : interfaces) {
        in_pktinfo path{};
        path.ipi_ifindex = static_cast<int>(via.index);
        path.ipi_spec_dst = via.address;
        if (SendVia(fd, destination, text, &path))
            paths_.push_back(via.name + " " + SocketAddress::IPv4(via.address).Text());
        else if (const int error = errno; gravest == 0 || Gravity(error) > Gravity(gravest))
            gravest = error;
    }
    return paths_.empty() ? gravest : 0;
}

bool DatagramSender::SendVia(int fd, const SocketAddress& destination, const std::string& text,
                             const in_pktinfo* via) {
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(destination.Get());
    message.msg_namelen = destination.Length();
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (via != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        std::memcpy(CMSG_DATA(header), via, sizeof *via);
    }
    return ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}
