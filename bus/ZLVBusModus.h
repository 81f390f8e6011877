// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The bus dialect and the way the bus server is found.
enum TZLVBusModus : std::int32_t {
    zmAlt = 0, // fixed-width telegrams of 20 characters without line end
    zmNeu = 1, // text telegrams ending in CR LF
    zmUdp = 2, // as zmNeu; the server is found by a broadcast probe
};

// The configuration word of each mode, by its value.
constexpr const char* kZLVBusModusWorte[] = {"ALT", "NEU", "UDP"};
