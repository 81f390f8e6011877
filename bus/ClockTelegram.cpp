// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/Telegrams.h"

// Nothing is sent, and nothing kept for later, while the bus is not connected;
// that includes the time a connection is still being set up, up to its
// log-on. A telegram that could not leave at once (the server reads nothing,
// or nothing gets through to it) is left out too: it would reach the bus with
// a time long past.
void TMainForm::SendeZLVBusUhr(std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde) {
    if (!ZLVBusVerbunden() || logOnPending_)
        return;
    const std::string telegramm = ZLVBusUhrTelegramm(ZLVBusModus, Stunde, Minute, Sekunde);
    if (!ZLVBusClient.CanSendNow(telegramm.size())) {
        linkLog_.TelegramHeldBack();
        return;
    }
    linkLog_.TelegramSent();
    ZLVBusClient.SendStr(telegramm);
}
