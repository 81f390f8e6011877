// SPDX-License-Identifier: MIT
#include "platform/Text.h"

namespace {

// Trims by moving two indexes inwards; the unsigned cast keeps codes from 128 up from comparing as
// negative.
bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string Trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsTrimmed(text[first]))
        ++first;
    // Stopping at first makes an all-blank text come out empty.
    while (last > first && IsTrimmed(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}
