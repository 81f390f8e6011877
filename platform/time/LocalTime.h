// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The time of day of the local wall clock.
struct TimeOfDay {
    std::uint16_t hour = 0;        // 0..23
    std::uint16_t minute = 0;      // 0..59
    std::uint16_t second = 0;      // 0..59
    std::uint16_t millisecond = 0; // 0..999
};

// Reads the real-time clock and splits it in the local time zone.
TimeOfDay CurrentLocalTime();
