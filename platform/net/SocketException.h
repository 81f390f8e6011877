// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// Every error a socket component detects in an operation that its user called
// is raised as this exception; what() carries the text the user sees.
class ESocketException : public std::runtime_error {
public:
    explicit ESocketException(const std::string& text) : std::runtime_error(text) {}
};
