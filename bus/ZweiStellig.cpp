// SPDX-License-Identifier: MIT
#include "bus/ZweiStellig.h"

// Pads after the modulo, so 107 becomes "7" and then "07".
std::string ZweiStellig(std::int32_t value) {
    std::string text = std::to_string(value % 100);
    if (text.size() < 2)
        text.insert(0, 1, '0');
    return text;
}
