// SPDX-License-Identifier: MIT
#include "platform/net/SocketAddress.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <net/if.h>

// Keeps an IPv4 or IPv6 address in storage large enough for both, and picks the matching view by
// family at each access. Input that is null, too short or of another family leaves the storage
// zeroed and the length 0. The accessors then fall through both families: Port() gives 0,
// SetPort() does nothing and Text() is empty.
SocketAddress::SocketAddress(const sockaddr* address, socklen_t length) {
    const bool known =
        address != nullptr && ((address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) ||
                               (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)));
    if (!known)
        return;
    // The family's own size, not the caller's length, which may be that of a larger buffer: an
    // IPv4 address passed with sizeof(sockaddr_storage) still gets the length of a sockaddr_in.
    length_ = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&storage_, address, length_);
}

SocketAddress SocketAddress::IPv4(in_addr address, std::uint16_t port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Already in network byte order, as in_addr holds it; only the port needs converting.
    v4.sin_addr = address;
    v4.sin_port = htons(port);
    return SocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
}

std::uint16_t SocketAddress::Port() const {
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

void SocketAddress::SetPort(std::uint16_t port) {
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = htons(port);
}

std::string SocketAddress::Text() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* address = nullptr;
    if (Family() == AF_INET)
        address = &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr;
    else if (Family() == AF_INET6)
        address = &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    if (address == nullptr || inet_ntop(Family(), address, text.data(), text.size()) == nullptr)
        return {};
    // A link-local address is one only with its card: "fe80::1%eth0".
    if (Family() == AF_INET6) {
        const auto scope = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_scope_id;
        char card[IF_NAMESIZE] = {};
        // Where the index no longer has a name, the number stands in for it: "fe80::1%3".
        if (scope != 0)
            return std::string(text.data()) + "%" +
                   (if_indextoname(scope, card) != nullptr ? card : std::to_string(scope));
    }
    return text.data();
}

std::string SocketAddress::TextWithPort() const {
    // The brackets keep the port's colon apart from those within an IPv6 address. An empty address
    // gives ":0".
    std::string text = Family() == AF_INET6 ? "[" : "";
    text.append(Text()).append(Family() == AF_INET6 ? "]:" : ":").append(std::to_string(Port()));
    return text;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    if (Family() != other.Family() || Port() != other.Port())
        return false;
    if (Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage_)->sin_addr.s_addr;
    if (Family() == AF_INET6) {
        // Compares field by field, so the flow label does not count. The zone does: fe80::1 on two
        // cards is two addresses.
        const auto& a = *reinterpret_cast<const sockaddr_in6*>(&storage_);
        const auto& b = *reinterpret_cast<const sockaddr_in6*>(&other.storage_);
        return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
               a.sin6_scope_id == b.sin6_scope_id;
    }
    // Reached with equal families that are neither IPv4 nor IPv6, so two empty addresses are
    // equal.
    return Empty() && other.Empty();
}
