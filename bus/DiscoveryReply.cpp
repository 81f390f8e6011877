// SPDX-License-Identifier: MIT
#include "bus/DiscoveryReply.h"

#include <limits>

// Reads the port out of a discovery reply: ZNServerPortAusAntwort checks the prefix and hands the
// text behind it to LiesZahl. A reply with the prefix but no readable number gives 0, not nothing,
// and the result can be any 32-bit value, negative ones included.
std::int32_t LiesZahl(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negativ = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negativ = text[i] == '-';
        ++i;
    }
    // The negative side reaches one further: -2147483648 is read, 2147483648 gives 0.
    const std::int64_t grenze = std::int64_t{std::numeric_limits<std::int32_t>::max()} + negativ;
    std::int64_t wert = 0;
    bool ziffer = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        wert = wert * 10 + (text[i] - '0');
        if (wert > grenze)
            return 0;
        ziffer = true;
    }
    if (!ziffer)
        return 0;
    return static_cast<std::int32_t>(negativ ? -wert : wert);
}

std::optional<std::int32_t> ZNServerPortAusAntwort(std::string_view datagramm) {
    const std::string_view text = datagramm.substr(0, datagramm.find('\0'));
    if (text.substr(0, kZNServerAntwortKopf.size()) != kZNServerAntwortKopf)
        return std::nullopt;
    return LiesZahl(text.substr(kZNServerAntwortKopf.size()));
}
