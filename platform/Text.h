// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Removes every character of code 0 to 32 (blank, tab and the other control
// characters) from both ends. Characters of code 128 and above stay.
std::string Trim(std::string_view text);
