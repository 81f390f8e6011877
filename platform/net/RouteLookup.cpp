// SPDX-License-Identifier: MIT
#include "platform/net/RouteLookup.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace {

// The kernel answers a route question at once; a socket that does not is
// left after this.
constexpr timeval kAnswerWait{0, 200'000};
// A route dump comes in parts of about a page each, several to a read. The
// default routes come first; a table of a router's size is not read to its
// end.
constexpr std::size_t kDumpReadSize = 32768;
// With reads of 32768 bytes this ends a dump after at most 2 MiB; the interfaces found until then
// are still returned.
constexpr int kMostDumpReads = 64;

// The receive timeout is part of the socket's contract: if it cannot be set, the descriptor is
// given up, because a recv() without it could block for good. Callers therefore have a single
// check, valid().
UniqueFd RouteSocket() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.valid() &&
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait) < 0)
        fd.reset();
    return fd;
}

// A view into a SocketAddress, not a copy: the address must outlive it.
struct AddressBytes {
    const void* data = nullptr;
    unsigned short size = 0;
    unsigned int scope = 0; // an IPv6 link-local address's interface
};

// Whatever is not AF_INET is read as IPv6, so the caller must have ruled out other families and
// empty addresses first.
AddressBytes BytesOf(const SocketAddress& address) {
    if (address.Family() == AF_INET)
        return {&reinterpret_cast<const sockaddr_in*>(address.Get())->sin_addr, sizeof(in_addr)};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.Get());
    return {&v6->sin6_addr, sizeof(in6_addr), v6->sin6_scope_id};
}

// A route question laid out as it is sent. The attribute space holds two addresses of IPv6 size
// and one interface index, the most that RouteInterfaceTo() adds.
struct Request {
    nlmsghdr header;
    rtmsg route;
    char attributes[2 * RTA_SPACE(sizeof(in6_addr)) + RTA_SPACE(sizeof(int))];
};

// Appends one attribute, using nlmsg_len both as the message's size and as the place to write. It
// must be set before the first call, and nothing here checks the room left. With an IPv4 address,
// a length of 28 (16 for the header, 12 for rtmsg) grows by 8, 4 of attribute header and 4 of
// data, to 36.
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

// Asks the kernel a single route question over netlink and takes the interface index from its
// answer. Both addresses must be of the same family because the request carries one family for the
// two.
std::optional<RouteInterface> RouteInterfaceTo(const SocketAddress& peer,
                                               const SocketAddress& local) {
    if ((peer.Family() != AF_INET && peer.Family() != AF_INET6) || local.Family() != peer.Family())
        return std::nullopt;
    const UniqueFd fd = RouteSocket();
    if (!fd.valid())
        return std::nullopt;

    const AddressBytes to = BytesOf(peer);
    const AddressBytes from = BytesOf(local);
    Request request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(peer.Family());
    // Prefix lengths count bits: 4 bytes give 32 and 16 bytes give 128, so the question is about
    // exactly these hosts.
    request.route.rtm_dst_len = static_cast<unsigned char>(to.size * 8);
    request.route.rtm_src_len = static_cast<unsigned char>(from.size * 8);
    Add(request, RTA_DST, to.data, to.size);
    Add(request, RTA_SRC, from.data, from.size);
    // A link-local address can exist on several links, so the question has to name the interface.
    // For IPv4 the scope stays 0 and nothing is added.
    if (const int scope = static_cast<int>(to.scope); scope != 0)
        Add(request, RTA_OIF, &scope, sizeof scope);

    // The port ID left at 0 addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char answer[4096];
    const ssize_t n = recv(fd.get(), answer, sizeof answer, 0);
    // The size is cast to a signed type so that the -1 of a failed or timed-out recv() compares as
    // smaller and ends here, too.
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(rtmsg))))
        return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // A refusal, such as for a missing route, comes as another message type. The length the header
    // claims must also fit in what was received before the attributes are walked.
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
        // The interface may have gone since the kernel answered, in which case its index has no
        // name any more.
        if (index <= 0 || if_indextoname(static_cast<unsigned int>(index), name) == nullptr)
            return std::nullopt;
        return RouteInterface{static_cast<unsigned int>(index), name};
    }
    return std::nullopt;
}

namespace {

// The interface of each way out of one route: its own, or each of its next
// hops where it has several.
void AddOutgoing(const rtmsg& route, int length, std::vector<unsigned int>& found) {
    // Drops indexes that are not positive and those already found, so that several default routes
    // through one card list it once.
    const auto note = [&](int index) {
        const auto card = static_cast<unsigned int>(index);
        if (index > 0 && std::find(found.begin(), found.end(), card) == found.end())
            found.push_back(card);
    };
    // rtm_table has only 8 bits, so an RTA_TABLE attribute, where present, overrides it. As it may
    // come after the interfaces, these are gathered first and kept only once the whole route has
    // been read.
    unsigned int table = route.rtm_table;
    std::vector<int> outgoing;
    for (const rtattr* attribute = RTM_RTA(&route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) == sizeof table) {
            std::memcpy(&table, RTA_DATA(attribute), sizeof table);
        } else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(int)) {
            int index = 0;
            std::memcpy(&index, RTA_DATA(attribute), sizeof index);
            outgoing.push_back(index);
        } else if (attribute->rta_type == RTA_MULTIPATH) {
            auto rest = static_cast<int>(RTA_PAYLOAD(attribute));
            const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            while (RTNH_OK(hop, rest)) {
                outgoing.push_back(hop->rtnh_ifindex);
                // RTNH_NEXT moves the pointer but does not count down the rest, which must happen
                // first, while hop still points at the entry just read.
                rest -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
                hop = RTNH_NEXT(hop);
            }
        }
    }
    if (table == RT_TABLE_MAIN)
        std::for_each(outgoing.begin(), outgoing.end(), note);
}

} // namespace

std::vector<unsigned int> DefaultRouteInterfaces() {
    std::vector<unsigned int> found;
    const UniqueFd fd = RouteSocket();
    if (!fd.valid())
        return found;
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 2;
    request.route.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return found;

    std::vector<char> answer(kDumpReadSize); // aligned for any header
    for (int part = 0; part < kMostDumpReads; ++part) {
        const ssize_t n = recv(fd.get(), answer.data(), answer.size(), 0);
        // A timeout or an error ends the dump with the interfaces found so far, not with an empty
        // list.
        if (n <= 0)
            return found;
        auto remaining = static_cast<unsigned int>(n);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
             NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            // Only messages that carry this request's sequence number belong to the dump.
            if (header->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return found;
            if (header->nlmsg_type != RTM_NEWROUTE ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                continue;
            const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
            // A destination prefix of 0 bits matches every address, which makes a default route.
            // Requiring unicast leaves out defaults that send nothing on, such as blackhole or
            // unreachable ones.
            if (route->rtm_family == AF_INET && route->rtm_dst_len == 0 &&
                route->rtm_type == RTN_UNICAST)
                AddOutgoing(*route, static_cast<int>(RTM_PAYLOAD(header)), found);
        }
    }
    return found;
}
