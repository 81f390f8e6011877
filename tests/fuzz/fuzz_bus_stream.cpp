// SPDX-License-Identifier: MIT
// Any bytes from the bus server, cut into reads of any length, through the
// line framing and the telegram evaluation of both dialects. The first byte
// picks the dialect, the second how the rest is cut.

#include "bus/LineFraming.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const TZLVBusModus mode = static_cast<TZLVBusModus>(data[0] % 3);
    const std::size_t cut = data[1] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    ZLVBusZeilenPuffer buffer{};
    std::int32_t length = 0;
    const auto line = [&](const std::string& text) {
        if (text.empty() || text.size() > buffer.size() ||
            text.find_first_of("\r\n") != std::string::npos)
            std::abort();
        if (const auto telegram = ZLVBusTelegrammAusZeile(mode, text)) {
            if (telegram->size() < 16 || telegram->size() > text.size())
                std::abort();
        }
    };
    for (std::size_t at = 0; at < stream.size(); at += cut)
        RahmeZLVBusZeilen(stream.substr(at, cut), buffer, length, line);
    if (length < 0 || length > static_cast<std::int32_t>(buffer.size()))
        std::abort();
    return 0;
}
