// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Removes every character of code 0 to 32 (blank, tab and the other control
// characters) from both ends. Characters of code 128 and above stay. Shared,
// like the routine below, by the parts of the platform layer, so both live in
// this header alone.
inline std::string Trim(std::string_view text) {
    const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && trimmed(text[first]))
        ++first;
    while (last > first && trimmed(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

// An error's text as the error display shows it, in a box or, without one, on
// standard error: with a "." appended when its last character sorts after ".".
inline std::string ErrorDisplayText(const std::string& text) {
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        return text + ".";
    return text;
}

// The parts one after another, with the separator between two of them.
inline std::string Joined(const std::vector<std::string>& parts,
                          std::string_view separator = ", ") {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}
