// SPDX-License-Identifier: MIT
#include "bus/ZweiStellig.h"

std::string ZweiStellig(std::int32_t value) {
    // The remainder keeps the sign of value: 107 leaves "7", padded below to "07", but -5 leaves
    // "-5", already two characters.
    std::string text = std::to_string(value % 100);
    if (text.size() < 2)
        text.insert(0, 1, '0');
    return text;
}

std::string UhrzeitText(std::int32_t stunde, std::int32_t minute, std::int32_t sekunde) {
    return ZweiStellig(stunde) + ":" + ZweiStellig(minute) + ":" + ZweiStellig(sekunde);
}
