// SPDX-License-Identifier: MIT
#include "platform/net/DatagramSender.h"

#include "platform/UniqueFd.h"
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

// The address and interface that the route to `destination` leaves from, as
// the system chooses them for a datagram socket connected to it.
std::optional<BroadcastPath> RouteSource(const SocketAddress& destination) {
    UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    if (!probe.valid() || setsockopt(probe.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0 ||
        connect(probe.get(), destination.Get(), destination.Length()) < 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &length) < 0)
        return std::nullopt;
    return PathOfAddress(source.sin_addr);
}

} // namespace

int DatagramSender::Send(int fd, const SocketAddress& destination, const std::string& text) {
    paths_.clear();
    tookRoute_ = false;
    if (IsLimitedBroadcast(destination)) {
        if (const auto paths = BroadcastPaths(only_); !paths.empty())
            return Broadcast(fd, destination, text, paths);
        if (!only_.empty())
            return ENETDOWN;
    }
    // Along the route: one destination, or no interface to choose from.
    if (!SendDatagramVia(fd, destination, text, nullptr))
        return errno;
    if (IsLimitedBroadcast(destination)) {
        tookRoute_ = true;
        if (const auto path = RouteSource(destination))
            paths_.push_back(*path);
    }
    return 0;
}

// The datagram counts as sent when it left anywhere.
int DatagramSender::Broadcast(int fd, const SocketAddress& destination, const std::string& text,
                              const std::vector<BroadcastPath>& paths) {
    int gravest = 0;
    for (const BroadcastPath& via : paths) {
        in_pktinfo path{};
        path.ipi_ifindex = static_cast<int>(via.index);
        path.ipi_spec_dst = via.address;
        if (SendDatagramVia(fd, destination, text, &path))
            paths_.push_back(via);
        else if (const int error = errno; gravest == 0 || Gravity(error) > Gravity(gravest))
            gravest = error;
    }
    return paths_.empty() ? gravest : 0;
}

bool SendDatagramVia(int fd, const SocketAddress& destination, std::string_view text,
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
