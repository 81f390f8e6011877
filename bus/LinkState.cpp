// SPDX-License-Identifier: MIT
#include "bus/LinkState.h"

#include <sys/socket.h>

namespace {

// The only texts the status line ever shows, beside being empty at first.
constexpr const char* kStatusVerbunden = "ZLV-Bus ok!";
constexpr const char* kStatusConnectFehler = "ZLV-Bus-Connect-Fehler #";
constexpr const char* kStatusAus = "ZLV-Bus aus!";

} // namespace

std::string EndpointText(const std::string& server, const std::string& port) {
    // A colon marks an IPv6 address, as neither an IPv4 address nor a host name contains one. A
    // text that already starts with "[" is kept, so "[fd00::1]" gets no second pair.
    const bool ipv6 =
        !server.empty() && server.find(':') != std::string::npos && server.front() != '[';
    return (ipv6 ? "[" + server + "]" : server) + ":" + port;
}

std::string LinkState::Endpoint() const {
    return EndpointText(server, port);
}

std::string LinkState::LoggedEndpoint() const {
    // A host name stays as configured even when an IPv6 address answered for it.
    if (!byName && peer.Family() == AF_INET6)
        return peer.TextWithPort();
    return server + ":" + port;
}

std::optional<std::string> StatusText(const LinkState& state) {
    switch (state.phase) {
    case LinkState::Phase::Connected:
        return kStatusVerbunden;
    case LinkState::Phase::Failed:
        // A failure that carries no error shows 0, since an empty optional must not be read.
        return kStatusConnectFehler + std::to_string(state.error ? state.error->number : 0);
    case LinkState::Phase::Closed:
        return kStatusAus;
    default:
        return std::nullopt;
    }
}
