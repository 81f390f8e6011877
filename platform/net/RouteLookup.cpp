// SPDX-License-Identifier: MIT
#include "platform/net/RouteLookup.h"

#include "platform/UniqueFd.h"

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// The kernel answers a route question at once; a socket that does not is
// left after this.
constexpr timeval kAnswerWait{0, 200'000};

struct AddressBytes {
    const void* data = nullptr;
    unsigned short size = 0;
    unsigned int scope = 0; // an IPv6 link-local address's interface
};

AddressBytes BytesOf(const SocketAddress& address) {
    if (address.Family() == AF_INET)
        return {&reinterpret_cast<const sockaddr_in*>(address.Get())->sin_addr, sizeof(in_addr)};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.Get());
    return {&v6->sin6_addr, sizeof(in6_addr), v6->sin6_scope_id};
}

struct Request {
    nlmsghdr header;
    rtmsg route;
    char attributes[2 * RTA_SPACE(sizeof(in6_addr)) + RTA_SPACE(sizeof(int))];
};

void Add(Request& request, unsigned short type, const void* data, unsigned short size) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

} // namespace

std::optional<RouteInterface> RouteInterfaceTo(const SocketAddress& peer,
                                               const SocketAddress& local) {
    if ((peer.Family() != AF_INET && peer.Family() != AF_INET6) || local.Family() != peer.Family())
        return std::nullopt;
    const UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid() ||
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait) < 0)
        return std::nullopt;

    const AddressBytes to = BytesOf(peer);
    const AddressBytes from = BytesOf(local);
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(peer.Family());
    request.route.rtm_dst_len = static_cast<unsigned char>(to.size * 8);
    request.route.rtm_src_len = static_cast<unsigned char>(from.size * 8);
    Add(request, RTA_DST, to.data, to.size);
    Add(request, RTA_SRC, from.data, from.size);
    if (const int scope = static_cast<int>(to.scope); scope != 0)
        Add(request, RTA_OIF, &scope, sizeof scope);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char answer[4096];
    const ssize_t n = recv(fd.get(), answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(rtmsg))))
        return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len > static_cast<unsigned int>(n) ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    auto remaining = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, remaining);
         attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type != RTA_OIF || RTA_PAYLOAD(attribute) != sizeof(int))
            continue;
        int index = 0;
        std::memcpy(&index, RTA_DATA(attribute), sizeof index);
        char name[IF_NAMESIZE] = {};
        if (index <= 0 || if_indextoname(static_cast<unsigned int>(index), name) == nullptr)
            return std::nullopt;
        return RouteInterface{static_cast<unsigned int>(index), name};
    }
    return std::nullopt;
}
