// SPDX-License-Identifier: MIT
#include "bus/Telegrams.h"

#include "bus/ZweiStellig.h"

namespace {

// Builds the outgoing telegrams as plain strings, keeping no state: the mode picks either the
// fixed-width form, padded to its full length, or the form ended by CR LF.
constexpr const char* kUhrAlt = "9991";
constexpr const char* kUhrNeu = "UHR:";
constexpr const char* kUhrAltRest = "        ";
constexpr const char* kZeilenEnde = "\r\n";
constexpr const char* kAnmeldungNeu = "ID:UHR,Uhr\r\n";

// A negative width counts as 0; cast directly, it would become a huge size and the padding would
// fail.
std::size_t Breite(std::int32_t breite) {
    return breite > 0 ? static_cast<std::size_t>(breite) : 0;
}

} // namespace

std::string ZahlFeld(std::int32_t zahl, std::int32_t breite) {
    std::string text = std::to_string(zahl).substr(0, Breite(breite));
    // The cut above keeps this subtraction from wrapping below zero. Zeros go in front of a minus
    // sign too: -5 with width 3 gives "0-5".
    text.insert(0, Breite(breite) - text.size(), '0');
    return text;
}

std::string TextFeld(const std::string& text, std::int32_t breite) {
    std::string feld = text.substr(0, Breite(breite));
    feld.append(Breite(breite) - feld.size(), ' ');
    return feld;
}

std::string ZLVBusUhrTelegramm(TZLVBusModus modus, std::int32_t stunde, std::int32_t minute,
                               std::int32_t sekunde) {
    if (modus == zmAlt)
        return kUhrAlt + UhrzeitText(stunde, minute, sekunde) + kUhrAltRest;
    return kUhrNeu + UhrzeitText(stunde, minute, sekunde) + kZeilenEnde;
}

std::string ZLVBusAnmeldeTelegramm(TZLVBusModus modus) {
    if (modus == zmAlt)
        return ZahlFeld(0, 2) + "92" + "01" + TextFeld("UHR", 14);
    return kAnmeldungNeu;
}

void WerteTelegrammAus(const std::string& /*telegramm*/) {}
