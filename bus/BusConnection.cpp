// SPDX-License-Identifier: MIT
#include "app/MainForm.h"
#include "bus/Telegrams.h"
#include "platform/Text.h"
#include "platform/net/AddressResolution.h"
#include "platform/net/SocketErrors.h"
#include "platform/window/Application.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <string>

namespace {

constexpr const char* kStatusVerbunden = "ZLV-Bus ok!";
constexpr const char* kStatusConnectFehler = "ZLV-Bus-Connect-Fehler #";
constexpr const char* kStatusAus = "ZLV-Bus aus!";

} // namespace

// Once a second while the bus is down: in mode UDP a discovery probe, else a
// connection attempt. The timer is off while the handler runs, so attempts
// never overlap and the next tick counts from the end of this one. An error
// leaves the handler with the retry stopped: the timer stays off, and the
// error goes to the error display. While connected nothing is due, so the
// retry sleeps until the connection ends (ZLVBusClientSessionClosed).
void TMainForm::ConnectTimerTimer(TTimer& /*Sender*/) {
    SetzeWiederholung(wdImHandler);
    try {
        // The server text is tested in mode UDP too, though a reply names its own.
        if (!ZLVBusVerbunden() && !Trim(ZLVBusServer).empty()) {
            if (ZLVBusModus == zmUdp)
                SucheZNServer();
            else
                VerbindeZLVBus();
        }
    } catch (const std::exception& fehler) {
        SetzeWiederholung(wdAngehalten);
        statusTooltip_.Stopped(ZLVBusModus, fehler.what());
        throw;
    } catch (...) {
        SetzeWiederholung(wdAngehalten);
        statusTooltip_.Stopped(ZLVBusModus, "Unknown exception");
        throw;
    }
    SetzeWiederholung(ZLVBusVerbunden() ? wdRuht : wdLaeuft);
}

void TMainForm::SetzeWiederholung(TWiederholung zustand) {
    wiederholung_ = zustand;
    ConnectTimer.SetEnabled(zustand == wdLaeuft);
}

// On the discovery path the connect timer runs during the wait, so probes,
// replies and their own calls of this function run nested inside it. While
// this attempt is under way such a call is refused by the bus client; once it
// has failed, a nested call starts the next attempt and waits for it itself.
void TMainForm::VerbindeZLVBus() {
    if (ZLVBusVerbunden())
        return;
    // Until the log-on has gone, a clock tick handled inside the wait sends
    // nothing (SendeZLVBusUhr). A nested call leaves the mark as it found it,
    // for the attempt around it.
    const bool pendingAround = logOnPending_;
    logOnPending_ = true;
    const auto restore = qScopeGuard([&] { logOnPending_ = pendingAround; });
    ZLVBusClient.SetAddr(ZLVBusServer);
    ZLVBusClient.SetPort(ZLVBusPort);
    ZLVBusClient.SetProto("tcp");
    statusTooltip_.Connecting(ZLVBusModus, EndpointText(ZLVBusServer, ZLVBusPort),
                              ZLVBusModus == zmUdp ? discoveryCard_ : std::string());
    ZLVBusClient.Connect();
    if (!WarteAufVerbindung())
        return;
    // A socket that cannot be made once the name is looked up is an error
    // of the attempt, as if the connect itself had raised it.
    ZLVBusClient.RaiseConnectError();
    // Every connection begins with the log-on: a clock tick handled in the
    // same pass as the outcome has left its telegram out (SendeZLVBusUhr).
    if (ZLVBusVerbunden())
        ZLVBusClient.SendStr(ZLVBusAnmeldeTelegramm(ZLVBusModus));
}

// Blocks until the next message rather than polling, so a wait for a server
// that never answers costs no processor time.
bool TMainForm::WarteAufVerbindung() {
    Application* application = Application::Current();
    while (ZLVBusClient.State() == wsConnecting) {
        if (application == nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            continue;
        }
        application->WaitAndProcessMessages();
        if (application->Terminated())
            return false;
    }
    return true;
}

// The end of every attempt, successful or not, empties the line buffer: a
// partial line of an earlier connection is not continued.
void TMainForm::ZLVBusClientSessionConnected(TWSocket& /*Sender*/, std::uint16_t Error) {
    Status.SetPanelText(0, Error != 0 ? kStatusConnectFehler + std::to_string(Error)
                                      : std::string(kStatusVerbunden));
    ZeilenLaenge = 0;
    const std::string& server = ZLVBusClient.Addr();
    const bool name = ZLVBusClient.AddrIsName();
    if (name)
        linkLog_.NameAnswered(server, ZLVBusClient.NameAnswer());
    if (Error == WSAHOST_NOT_FOUND || Error == WSANO_DATA)
        ZeigeNamensfehler(server, Error);
    if (ZLVBusModus == zmUdp)
        ZNVersuchBeendet(Error);
    const std::string endpunkt = EndpointText(server, ZLVBusClient.Port());
    // As configured, and the address that answered; an IPv6 address in
    // brackets, as it is written with a port.
    const std::string peer = ZLVBusClient.PeerAddress().TextWithPort();
    const bool ipv6 = !name && ZLVBusClient.PeerAddress().Family() == AF_INET6;
    const std::string protokollEndpunkt = ipv6 ? peer : server + ":" + ZLVBusClient.Port();
    if (Error != 0) {
        statusTooltip_.Failed(ZLVBusModus, endpunkt, Error);
        // The address it tried, where it got as far as one.
        linkLog_.AttemptFailed(
            Error, ZLVBusClient.PeerAddress().Empty() ? server + ":" + ZLVBusClient.Port() : peer,
            protokollEndpunkt);
        return;
    }
    // The name is found now: a box still open for it says what is no longer so.
    if (Application* application = Application::Current()) {
        for (const auto& [fehler, text] : gezeigteNamensfehler_)
            application->WithdrawException(text);
    }
    gezeigteNamensfehler_.clear();
    statusTooltip_.Connected(ZLVBusModus, endpunkt, name ? ZLVBusClient.PeerAddress().Text() : "",
                             ZLVBusModus == zmUdp ? discoveryCard_ : std::string());
    linkLog_.Connected(protokollEndpunkt, peer,
                       ZLVBusModus == zmUdp ? discoveryReply_ : std::string(),
                       ZLVBusClient.LocalAddress());
}

// A name that is not found may be a typing mistake, which the user must see,
// or a name that is not there yet (at boot, before a VPN): its box is shown
// once until a connection has been made, and the retry goes on behind it. The
// box waits for the user from the message loop, not from inside the attempt;
// the connection that comes once the name is found closes it
// (ZLVBusClientSessionConnected), or keeps it from being shown at all.
void TMainForm::ZeigeNamensfehler(const std::string& server, int fehler) {
    const std::string text = "connect: " + HostLookupErrorText(server, fehler);
    if (!gezeigteNamensfehler_.emplace(fehler, text).second)
        return;
    QTimer::singleShot(0, this, [this, fehler, text] {
        const auto gezeigt = gezeigteNamensfehler_.find(fehler);
        if (gezeigt == gezeigteNamensfehler_.end() || gezeigt->second != text)
            return;
        if (Application* application = Application::Current())
            application->ShowException(text);
    });
}

// The retry wakes again a second after the loss when it slept; its own
// handler, where it runs, switches it on at its end, and a retry that an
// error has stopped stays stopped.
void TMainForm::ZLVBusClientSessionClosed(TWSocket& /*Sender*/, std::uint16_t Error) {
    if (wiederholung_ == wdRuht)
        SetzeWiederholung(wdLaeuft);
    Status.SetPanelText(0, kStatusAus);
    statusTooltip_.Closed(ZLVBusModus, Error);
    linkLog_.Closed(Error, Error == WSAETIMEDOUT && ZLVBusClient.LostToDeadline());
}
