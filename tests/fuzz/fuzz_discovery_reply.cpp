// SPDX-License-Identifier: MIT
// Any datagram as a discovery reply, as the reply handler reads it (at most
// 2047 bytes), through the parsing and the number reading up to the port
// text that would be handed to the connection. The port must be the number
// the reply's text announces, read here on a path of its own.

#include "bus/DiscoveryReply.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Blanks, an optional sign and the digits up to the first other character;
// no digit, or a number beyond 32 bits, is 0.
std::int32_t AnnouncedNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ')
        ++at;
    std::string number;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        if (text[at] == '-')
            number = "-";
        ++at;
    }
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        number += text[at++];
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return 0;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kZNServerAntwortMax))
        return 0; // a longer datagram fails the read and is never parsed
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const std::string_view text = datagram.substr(0, datagram.find('\0'));
    const bool isReply = text.substr(0, kZNServerAntwortKopf.size()) == kZNServerAntwortKopf;
    const auto port = ZNServerPortAusAntwort(datagram);
    if (port.has_value() != isReply)
        std::abort();
    if (!port)
        return 0;
    if (*port != AnnouncedNumber(text.substr(kZNServerAntwortKopf.size())))
        std::abort();
    // The connection is given the port as text; read again, it is the same.
    const std::string portText = std::to_string(*port);
    if (LiesZahl(portText) != *port)
        std::abort();
    return 0;
}
