#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>

// Turning the texts a socket is given into an IPv4 address and a port. Both
// raise ESocketException with the text the user sees when they cannot.

// A dotted IPv4 text (four decimal numbers joined by dots) is taken directly;
// any other text is looked up as a host name, which blocks until the lookup
// returns. The result is in network byte order.
in_addr ResolveHost(const std::string& host);

// A whole decimal number 1..65535, or a service name known for the protocol
// ("tcp" or "udp"). The result is in host byte order.
std::uint16_t ResolvePort(const std::string& port, const std::string& proto);
