// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/Telegrams.h"

// Nothing is sent, and nothing kept for later, while the bus is not connected;
// that includes the time a connection is still being set up.
void TMainForm::SendeZLVBusUhr(std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde) {
    if (!ZLVBusVerbunden())
        return;
    ZLVBusClient.SendStr(ZLVBusUhrTelegramm(ZLVBusModus, Stunde, Minute, Sekunde));
}
