// SPDX-License-Identifier: MIT
#include "bus/Telegrams.h"
#include "bus/ZLVBusLink.h"

#include <chrono>

// Nothing is sent, and nothing kept for later, while the bus is not connected;
// that includes the time a connection is still being set up, up to its
// log-on. A telegram that could not leave at once (the server reads nothing,
// nothing gets through to it, the card has no carrier) is left out too: it
// would reach the bus with a time long past. One that has left must arrive
// within its second, or the connection ends before it could arrive later: a
// device that sets its clock from it would be wrong by as much as it is late.
void ZLVBusLink::SendeZLVBusUhr(
    std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde,
    std::optional<std::chrono::steady_clock::time_point> sekundenBeginn) {
    if (!ZLVBusVerbunden() || logOnPending_)
        return;
    const std::string telegramm = ZLVBusUhrTelegramm(ZLVBusModus, Stunde, Minute, Sekunde);
    const TWSocket::ArriveBy frist =
        sekundenBeginn.value_or(std::chrono::steady_clock::now()) + std::chrono::seconds(1);
    if (!ZLVBusClient.CanSendNow(telegramm.size(), frist)) {
        linkLog_.TelegramHeldBack();
        return;
    }
    if (ZLVBusClient.SendStr(telegramm, frist) > 0)
        linkLog_.TelegramSent();
}
