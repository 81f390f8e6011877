// SPDX-License-Identifier: MIT
// Any bytes from the bus server, cut into reads of any length, through the
// line framing and the telegram evaluation of both dialects. The first byte
// picks the dialect, the second how the rest is cut. The reads must give the
// same lines and telegrams, and leave the same partial line, as the whole
// stream in one read: nothing may be lost or made up at a read's boundary.

#include "bus/LineFraming.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Framed {
    std::vector<std::string> lines;
    std::vector<std::optional<std::string>> telegrams;
    std::string partial; // the line still waiting for its end
};

Framed Frame(TZLVBusModus mode, std::string_view stream, std::size_t cut) {
    Framed framed;
    ZLVBusZeilenPuffer buffer{};
    std::int32_t length = 0;
    const auto line = [&](const std::string& text) {
        if (text.empty() || text.size() > buffer.size() ||
            text.find_first_of("\r\n") != std::string::npos)
            std::abort();
        const auto telegram = ZLVBusTelegrammAusZeile(mode, text);
        if (telegram && (telegram->size() < 16 || telegram->size() > text.size()))
            std::abort();
        framed.lines.push_back(text);
        framed.telegrams.push_back(telegram);
    };
    for (std::size_t at = 0; at < stream.size(); at += cut)
        RahmeZLVBusZeilen(stream.substr(at, cut), buffer, length, line);
    if (length < 0 || length > static_cast<std::int32_t>(buffer.size()))
        std::abort();
    framed.partial.assign(buffer.data(), static_cast<std::size_t>(length));
    return framed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const TZLVBusModus mode = static_cast<TZLVBusModus>(data[0] % 3);
    const std::size_t cut = data[1] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    const Framed inReads = Frame(mode, stream, cut);
    const Framed whole = Frame(mode, stream, stream.size() + 1);
    if (inReads.lines != whole.lines || inReads.telegrams != whole.telegrams ||
        inReads.partial != whole.partial)
        __builtin_trap();
    return 0;
}
