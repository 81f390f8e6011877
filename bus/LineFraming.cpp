#include "app/MainForm.h"
#include "bus/Telegrams.h"

// The server's bytes are cut into lines at every CR and LF; runs of line ends
// make no empty lines. Other control bytes are dropped, bytes 128 to 255 kept.
// A line is held in ZeilenPuffer until its end arrives, at most 256
// characters of it: the rest of a longer line is dropped.
void TMainForm::ZLVBusClientDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    const std::string empfangen = ZLVBusClient.ReceiveStr();
    for (const char zeichen : empfangen) {
        const auto code = static_cast<unsigned char>(zeichen);
        if (code == '\r' || code == '\n') {
            if (ZeilenLaenge > 0) {
                VerarbeiteZLVBusZeile(std::string(ZeilenPuffer.data(), ZeilenLaenge));
                ZeilenLaenge = 0;
            }
        } else if (code >= ' ' && ZeilenLaenge < static_cast<std::int32_t>(ZeilenPuffer.size())) {
            ZeilenPuffer[static_cast<std::size_t>(ZeilenLaenge)] = zeichen;
            ++ZeilenLaenge;
        }
    }
}

void TMainForm::VerarbeiteZLVBusZeile(const std::string& Zeile) {
    if (ZLVBusModus == zmAlt) {
        if (Zeile.size() >= kZLVBusMindestTelegramm)
            TelegrammAuswertung(Zeile);
        return;
    }
    const std::string kopf = kZLVBusZeilenKopf;
    if (Zeile.compare(0, kopf.size(), kopf) != 0)
        return;
    const std::string telegramm = Zeile.substr(kopf.size());
    if (telegramm.size() >= kZLVBusMindestTelegramm)
        TelegrammAuswertung(telegramm);
}
