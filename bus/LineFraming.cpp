// SPDX-License-Identifier: MIT
#include "bus/LineFraming.h"

#include "bus/Telegrams.h"

// Cuts the received bytes into lines and takes the telegram out of a line. The caller keeps puffer
// and laenge between calls, so a line split over two reads is completed by the second.
void RahmeZLVBusZeilen(std::string_view empfangen, ZLVBusZeilenPuffer& puffer, std::int32_t& laenge,
                       const std::function<void(const std::string&)>& zeile) {
    for (const char zeichen : empfangen) {
        // Where char is signed, bytes from 128 up would otherwise compare below the blank and be
        // dropped.
        const auto code = static_cast<unsigned char>(zeichen);
        if (code == '\r' || code == '\n') {
            if (laenge > 0) {
                zeile(std::string(puffer.data(), static_cast<std::size_t>(laenge)));
                laenge = 0;
            }
        } else if (code >= ' ' && laenge < static_cast<std::int32_t>(puffer.size())) {
            puffer[static_cast<std::size_t>(laenge)] = zeichen;
            ++laenge;
        }
    }
}

std::optional<std::string> ZLVBusTelegrammAusZeile(TZLVBusModus modus, const std::string& zeile) {
    if (modus == zmAlt) {
        if (zeile.size() >= kZLVBusMindestTelegramm)
            return zeile;
        return std::nullopt;
    }
    const std::string kopf = kZLVBusZeilenKopf;
    if (zeile.compare(0, kopf.size(), kopf) != 0)
        return std::nullopt;
    std::string telegramm = zeile.substr(kopf.size());
    // Counted without the prefix: 16 characters here mean a line of 20.
    if (telegramm.size() < kZLVBusMindestTelegramm)
        return std::nullopt;
    return telegramm;
}
