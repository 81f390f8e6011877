// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/LineFraming.h"

// The received side of the bus connection: bytes are framed into lines, and
// every telegram line goes to the telegram hook.
void TMainForm::ZLVBusClientDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    RahmeZLVBusZeilen(ZLVBusClient.ReceiveStr(), ZeilenPuffer, ZeilenLaenge,
                      [this](const std::string& zeile) { VerarbeiteZLVBusZeile(zeile); });
}

void TMainForm::VerarbeiteZLVBusZeile(const std::string& Zeile) {
    if (const auto telegramm = ZLVBusTelegrammAusZeile(ZLVBusModus, Zeile))
        TelegrammAuswertung(*telegramm);
}
