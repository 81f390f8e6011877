// SPDX-License-Identifier: MIT
#include "bus/LineFraming.h"
#include "bus/ZLVBusLink.h"

// The received side of the bus connection: bytes are framed into lines, and
// every telegram line goes to the telegram hook.
void ZLVBusLink::ZLVBusClientDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    RahmeZLVBusZeilen(ZLVBusClient.ReceiveStr(), ZeilenPuffer, ZeilenLaenge,
                      [this](const std::string& zeile) { VerarbeiteZLVBusZeile(zeile); });
}

void ZLVBusLink::VerarbeiteZLVBusZeile(const std::string& Zeile) {
    if (const auto telegramm = ZLVBusTelegrammAusZeile(ZLVBusModus, Zeile))
        TelegrammAuswertung(*telegramm);
}
