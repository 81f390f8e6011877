#include "app/MainForm.h"

#include <string>

namespace {

constexpr const char* kStatusVerbunden = "ZLV-Bus ok!";
constexpr const char* kStatusConnectFehler = "ZLV-Bus-Connect-Fehler #";
constexpr const char* kStatusAus = "ZLV-Bus aus!";

} // namespace

// The retry of the bus connection is not built yet: the clock does not
// connect on its own, and the timer's ticks change nothing.
void TMainForm::ConnectTimerTimer(TTimer& /*Sender*/) {}

// The end of every attempt, successful or not, empties the line buffer: a
// partial line of an earlier connection is not continued.
void TMainForm::ZLVBusClientSessionConnected(TWSocket& /*Sender*/, std::uint16_t Error) {
    Status.SetPanelText(0, Error != 0 ? kStatusConnectFehler + std::to_string(Error)
                                      : std::string(kStatusVerbunden));
    ZeilenLaenge = 0;
}

void TMainForm::ZLVBusClientSessionClosed(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    Status.SetPanelText(0, kStatusAus);
}
