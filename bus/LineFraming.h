// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The received side of the bus, without a window, so that tests and fuzzers
// reach it directly.

// The buffer of the line being received: at most this many characters of it.
using ZLVBusZeilenPuffer = std::array<char, 256>;

// Cuts received bytes into lines at every CR and LF, continuing the partial
// line held in puffer (laenge characters). Runs of line ends make no empty
// lines; other control bytes are dropped, bytes 128 to 255 kept; of a line
// longer than the buffer the rest is dropped. Calls zeile for each complete
// line.
void RahmeZLVBusZeilen(std::string_view empfangen, ZLVBusZeilenPuffer& puffer, std::int32_t& laenge,
                       const std::function<void(const std::string&)>& zeile);

// The telegram a received line carries in the mode's dialect: in modes NEU
// and UDP the rest of a line that starts with "ZLV:", in mode ALT the whole
// line; only with at least 16 characters.
std::optional<std::string> ZLVBusTelegrammAusZeile(TZLVBusModus modus, const std::string& zeile);
