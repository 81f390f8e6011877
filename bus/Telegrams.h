// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"

#include <cstdint>
#include <string>

// What the clock puts on the ZLV bus (plain ASCII, positions from 1):
//
//   clock telegram, mode ALT (20 characters, no line end):
//     "9991" hh ":" mm ":" ss, then 8 blanks
//   clock telegram, modes NEU and UDP (14 bytes):
//     "UHR:" hh ":" mm ":" ss CR LF
//   log-on telegram, mode ALT (20 characters, no line end):
//     ZahlFeld(0, 2) "92" "01" TextFeld("UHR", 14)  =  "009201UHR" + 11 blanks
//   log-on telegram, modes NEU and UDP (12 bytes):
//     "ID:UHR,Uhr" CR LF
//
// What the server sends is cut into lines at every CR and LF. In modes NEU and
// UDP a telegram line starts with "ZLV:" and the telegram is the rest; in mode
// ALT the whole line is the telegram. A telegram counts only with at least 16
// characters.

constexpr std::size_t kZLVBusMindestTelegramm = 16;
constexpr const char* kZLVBusZeilenKopf = "ZLV:";

// The decimal text of number (with "-" when negative), cut to its first width
// characters, or filled with "0" in front up to width: 5 with width 3 gives
// "005", 1234 with width 2 gives "12".
std::string ZahlFeld(std::int32_t zahl, std::int32_t breite);

// The text cut to its first width characters, or filled with blanks behind up
// to width.
std::string TextFeld(const std::string& text, std::int32_t breite);

// The clock telegram of the mode's dialect for the time of day.
std::string ZLVBusUhrTelegramm(TZLVBusModus modus, std::int32_t stunde, std::int32_t minute,
                               std::int32_t sekunde);

// The log-on telegram of the mode's dialect, sent after every connection.
std::string ZLVBusAnmeldeTelegramm(TZLVBusModus modus);

// Evaluates one received telegram. The clock takes no action on what the
// server sends, so this does nothing.
void WerteTelegrammAus(const std::string& telegramm);
