// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace {

// Room for one service entry with its aliases, first and at most.
constexpr std::size_t kServiceEntryBuffer = 4096;
constexpr std::size_t kServiceEntryBufferMost = 1 << 20;

// Turns the host and port texts of a socket into addresses and a port number, keeping no state
// between calls. A host text is first read as a numeric address; only when that yields nothing
// does it count as a name for the resolver. The name lookup hands failures back as a number in its
// result, while the parsing and the two resolving functions throw. The IPv4 path chains both steps
// and blocks during the lookup; ports are resolved independently of hosts.
constexpr std::size_t kMaxHostLength = 256;
constexpr std::size_t kMaxPortLength = 31;
constexpr unsigned long kMaxPort = 65535;

bool IsDigit(char c) {
    // isdigit is undefined for negative values other than EOF, and a plain char holding a
    // non-ASCII byte can be negative, hence the cast.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool AllDigits(const std::string& text) {
    // An empty run is no number, so "1..2.3" is not taken for a dotted address.
    if (text.empty())
        return false;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    return true;
}

// The value of a run of decimal digits, saturated so that it cannot overflow.
unsigned long DecimalValue(const std::string& digits) {
    unsigned long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Stopping here keeps value at 10000009 or less, however long the text: "99999999999" ends
        // as 9999999. The result is then inexact, but still far above 255 and 65535, so the
        // callers' range checks reject it.
        if (value > 1000000)
            return value;
    }
    return value;
}

// The four numbers of a text in dotted form, or nothing when the text does not
// have that form. The numbers are not checked for range here.
std::optional<std::array<unsigned long, 4>> DottedParts(const std::string& text) {
    std::array<unsigned long, 4> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t dot = text.find('.', start);
        const bool last = i + 1 == parts.size();
        // The fourth part must be the one without a dot after it. "1.2.3" fails at its third part,
        // which has none, and "1.2.3.4.5" at its fourth, which has one.
        if (last != (dot == std::string::npos))
            return std::nullopt;
        const std::string part = text.substr(start, last ? std::string::npos : dot - start);
        if (!AllDigits(part))
            return std::nullopt;
        parts[i] = DecimalValue(part);
        start = dot + 1;
    }
    return parts;
}

// An IPv6 address, bracketed or not, with a zone ("fe80::1%eth0") where it
// has one.
std::optional<SocketAddress> ParseIPv6Address(std::string text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // Restricts getaddrinfo to numeric texts, so no name lookup happens here and a failure just
    // means the text is no IPv6 address.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const SocketAddress address(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return address;
}

std::string PortError(const std::string& detail) {
    return "WSocketResolvePort: " + detail;
}

std::string HostError(const std::string& detail) {
    return "WSocketResolveHost: " + detail;
}

// A character that no host name and no address has: a blank or a control
// character anywhere, or, outside what may be an IPv6 address (a colon, with
// brackets and a zone), anything but letters, digits, '-', '.' and '_'
// (bytes beyond ASCII are left to the lookup, for names in other scripts).
// Such a text is a setting that can never work, as "127.0.0.1 IPPORT:50099"
// is, not a name that may appear later.
bool NamesNoHost(const std::string& host) {
    const bool ipv6 = host.find(':') != std::string::npos;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f)
            return true;
        if (ipv6 || byte >= 0x80 || std::isalnum(byte) != 0)
            continue;
        if (c != '-' && c != '.' && c != '_')
            return true;
    }
    return false;
}

} // namespace

std::optional<SocketAddress> ParseHostAddress(const std::string& host) {
    if (host.size() > kMaxHostLength || NamesNoHost(host))
        throw ESocketException(HostError("'" + host + "' Invalid Hostname."));

    if (host.find(':') != std::string::npos) {
        if (auto address = ParseIPv6Address(host)) {
            // Every card has its own fe80::/10 network: without the card the
            // address names no host, now or ever.
            const auto* six = reinterpret_cast<const sockaddr_in6*>(address->Get());
            if (IN6_IS_ADDR_LINKLOCAL(&six->sin6_addr) && six->sin6_scope_id == 0)
                throw ESocketException(HostError("'" + host +
                                                 "' Invalid IP address: a link-local address "
                                                 "needs its network card, as in " +
                                                 host + "%eth0"));
            return address;
        }
        // No host name has a colon: this can never name a host.
        throw ESocketException(HostError("'" + host + "' Invalid Hostname."));
    }

    const auto parts = DottedParts(host);
    if (!parts)
        return std::nullopt;
    std::uint32_t address = 0;
    for (unsigned long part : *parts) {
        if (part > 255)
            throw ESocketException(HostError("'" + host + "' Invalid IP address."));
        address = (address << 8) | static_cast<std::uint32_t>(part);
    }
    in_addr result{};
    result.s_addr = htonl(address);
    return SocketAddress::IPv4(result);
}

HostLookupResult LookUpHostName(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    HostLookupResult result;
    for (const addrinfo* entry = found; rc == 0 && entry != nullptr; entry = entry->ai_next) {
        const SocketAddress address(entry->ai_addr, entry->ai_addrlen);
        // A linear search keeps the resolver's order, which sorting would lose; ResolveIPv4Host
        // depends on it when it takes the first match.
        if (!address.Empty() && std::find(result.addresses.begin(), result.addresses.end(),
                                          address) == result.addresses.end())
            result.addresses.push_back(address);
    }
    // A lookup that succeeds but yields no usable address still gets an error number, so callers
    // may take error 0 to mean at least one address.
    if (rc != 0)
        result.error = SocketErrorFromResolver(rc);
    else if (result.addresses.empty())
        result.error = WSANO_DATA;
    if (found != nullptr)
        freeaddrinfo(found);
    return result;
}

std::string HostLookupErrorText(const std::string& host, int error) {
    return HostError("Cannot convert host address '" + host + "', Error #" + std::to_string(error));
}

SocketAddress ResolveIPv4Host(const std::string& host) {
    const std::optional<SocketAddress> parsed = ParseHostAddress(host);
    if (parsed && parsed->Family() == AF_INET)
        return *parsed;
    // What was parsed but is not IPv4 is an IPv6 address; it is refused without asking the
    // resolver.
    if (parsed)
        throw ESocketException(HostError("'" + host + "' Invalid IP address."));
    const HostLookupResult found = LookUpHostName(host);
    if (found.error != 0)
        throw ESocketException(HostLookupErrorText(host, found.error));
    for (const SocketAddress& address : found.addresses) {
        if (address.Family() == AF_INET)
            return address;
    }
    // The name exists but has only IPv6 addresses, reported like a name without data.
    throw ESocketException(HostLookupErrorText(host, WSANO_DATA));
}

std::uint16_t ResolvePort(const std::string& port, const std::string& proto) {
    if (port.size() > kMaxPortLength)
        throw ESocketException(PortError("Invalid Port."));

    if (!port.empty() && IsDigit(port.front())) {
        // Only a whole number that is a usable port; anything else would
        // silently connect somewhere the user did not ask for.
        const unsigned long value = AllDigits(port) ? DecimalValue(port) : 0;
        if (value < 1 || value > kMaxPort)
            throw ESocketException(PortError("Invalid Port."));
        return static_cast<std::uint16_t>(value);
    }

    servent entry{};
    servent* found = nullptr;
    // A buffer too short for the entry is not an unknown service: it grows
    // until the entry fits, as far as any services file could need.
    std::vector<char> buffer(kServiceEntryBuffer);
    while (getservbyname_r(port.c_str(), proto.c_str(), &entry, buffer.data(), buffer.size(),
                           &found) == ERANGE &&
           buffer.size() < kServiceEntryBufferMost)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr) {
        throw ESocketException(
            PortError("Cannot convert port '" + port + "', Error #" + std::to_string(WSANO_DATA)));
    }
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}
