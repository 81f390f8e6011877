// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The decimal text of value modulo 100, with a "0" in front when that is a
// single character: "00" to "59" for the hours, minutes and seconds of a day.
std::string ZweiStellig(std::int32_t value);

// The time of day as the display and the clock telegram write it, "HH:MM:SS",
// each part as ZweiStellig makes it.
std::string UhrzeitText(std::int32_t stunde, std::int32_t minute, std::int32_t sekunde);
