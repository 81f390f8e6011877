// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Turning the texts a socket is given into addresses and a port. Errors in
// the texts themselves raise ESocketException with the text the user sees.

// A dotted IPv4 text (four decimal numbers joined by dots), or an IPv6 text
// with or without brackets ("fd00::1", "[::1]"), gives its address with port
// 0; any other text gives nothing: it is a host name, to be looked up. A text
// too long for a host name, or dotted with a number above 255, raises.
std::optional<SocketAddress> ParseHostAddress(const std::string& host);

struct HostLookupResult {
    // In the resolver's order, IPv6 and IPv4 alike, each once, with port 0;
    // not empty when error is 0.
    std::vector<SocketAddress> addresses;
    int error = 0; // a Windows Sockets number (11001 host not found, ...)
};

// Looks the name up in the system's resolver; blocks until it answers, so it
// belongs on a thread of its own (see HostLookup).
HostLookupResult LookUpHostName(const std::string& host);

// The text of the exception for a lookup that failed with error.
std::string HostLookupErrorText(const std::string& host, int error);

// An IPv4 address, or a name's first IPv4 address, looked up at once (it
// blocks): where a datagram socket that speaks IPv4 sends, since it opens at
// once. Raises as ParseHostAddress and a failed lookup do.
SocketAddress ResolveIPv4Host(const std::string& host);

// A whole decimal number 1..65535, or a service name known for the protocol
// ("tcp" or "udp"). The result is in host byte order.
std::uint16_t ResolvePort(const std::string& port, const std::string& proto);
