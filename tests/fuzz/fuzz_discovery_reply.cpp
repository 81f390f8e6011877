// SPDX-License-Identifier: MIT
// Any datagram as a discovery reply, as the reply handler reads it (at most
// 2047 bytes), through the parsing and the number reading up to the port
// text that would be handed to the connection.

#include "bus/DiscoveryReply.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kZNServerAntwortMax))
        return 0; // a longer datagram fails the read and is never parsed
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto port = ZNServerPortAusAntwort(datagram);
    if (!port)
        return 0;
    if (datagram.substr(0, kZNServerAntwortKopf.size()) != kZNServerAntwortKopf)
        std::abort();
    const std::string text = std::to_string(*port);
    if (text.empty() || text.size() > 11)
        std::abort();
    return 0;
}
