// SPDX-License-Identifier: MIT
#include "bus/Telegrams.h"
#include "bus/ZLVBusLink.h"
#include "platform/Text.h"
#include "platform/net/SocketErrors.h"
#include "platform/window/Application.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <string>

// Once a second while the bus is down: in mode UDP a discovery probe, else a
// connection attempt. The timer is off while the handler runs, so attempts
// never overlap and the next tick counts from the end of this one. An error
// leaves the handler with the retry stopped: the timer stays off, and the
// error goes to the error display. While connected nothing is due, so the
// retry sleeps until the connection ends (ZLVBusClientSessionClosed).
void ZLVBusLink::ConnectTimerTimer(TTimer& /*Sender*/) {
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
        HalteAn(fehler.what());
        throw;
    } catch (...) {
        HalteAn("Unknown exception");
        throw;
    }
    SetzeWiederholung(ZLVBusVerbunden() ? wdRuht : wdLaeuft);
}

void ZLVBusLink::SetzeWiederholung(TWiederholung zustand) {
    wiederholung_ = zustand;
    ConnectTimer.SetEnabled(zustand == wdLaeuft);
}

void ZLVBusLink::HalteAn(const std::string& warum) {
    SetzeWiederholung(wdAngehalten);
    LinkState zustand = Grundzustand(LinkState::Phase::Stopped);
    zustand.error = LinkError{0, {}, LinkError::Stage::Retry, warum};
    Melde(std::move(zustand));
}

// On the discovery path the connect timer runs during the wait, so probes,
// replies and their own calls of this function run nested inside it. While
// this attempt is under way such a call is refused by the bus client; once it
// has failed, a nested call starts the next attempt and waits for it itself.
void ZLVBusLink::VerbindeZLVBus() {
    Verbinde(std::nullopt);
}

void ZLVBusLink::Verbinde(const std::optional<SocketAddress>& ziel) {
    if (ZLVBusVerbunden())
        return;
    // Until the log-on has gone, a clock tick handled inside the wait sends
    // nothing (SendeZLVBusUhr). A nested call leaves the mark as it found it,
    // for the attempt around it.
    const bool pendingAround = logOnPending_;
    logOnPending_ = true;
    const auto restore = qScopeGuard([&] { logOnPending_ = pendingAround; });
    if (ziel) {
        ZLVBusClient.SetPeer(*ziel);
    } else {
        ZLVBusClient.SetAddr(ZLVBusServer);
        ZLVBusClient.SetPort(ZLVBusPort);
    }
    ZLVBusClient.SetProto("tcp");
    LinkState versuch = Grundzustand(LinkState::Phase::Connecting);
    versuch.foundOn = ZLVBusModus == zmUdp ? discoveryCard_ : std::string();
    Melde(std::move(versuch));
    ZLVBusClient.Connect();
    if (!WarteAufVerbindung())
        return;
    // A socket that cannot be made once the name is looked up is an error
    // of the attempt, as if the connect itself had raised it.
    if (const auto& fehler = ZLVBusClient.Outcome().failure)
        throw *fehler;
    // Every connection begins with the log-on: a clock tick handled in the
    // same pass as the outcome has left its telegram out (SendeZLVBusUhr).
    if (ZLVBusVerbunden())
        ZLVBusClient.SendStr(ZLVBusAnmeldeTelegramm(ZLVBusModus));
}

// Blocks until the next message rather than polling, so a wait for a server
// that never answers costs no processor time.
bool ZLVBusLink::WarteAufVerbindung() {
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
void ZLVBusLink::ZLVBusClientSessionConnected(TWSocket& /*Sender*/, std::uint16_t Error) {
    ZeilenLaenge = 0;
    const TcpClient::ConnectOutcome& ausgang = ZLVBusClient.Outcome();
    LinkState ende =
        Grundzustand(Error != 0 ? LinkState::Phase::Failed : LinkState::Phase::Connected);
    ende.server = ZLVBusClient.Addr();
    ende.port = ZLVBusClient.Port();
    ende.byName = ausgang.byName;
    ende.peer = ausgang.peer;
    ende.local = ausgang.local;
    ende.foundOn = ZLVBusModus == zmUdp ? discoveryCard_ : std::string();
    if (ende.byName)
        linkLog_.NameAnswered(ende.server, ausgang.nameAnswer);
    if (Error == WSAHOST_NOT_FOUND || Error == WSANO_DATA)
        ZeigeNamensfehler(ende.server, Error);
    if (ZLVBusModus == zmUdp) {
        ZNVersuchBeendet(Error);
        if (const auto& vorher = znAntworten_.ServerBefore(); Error == 0 && vorher)
            ende.serverBefore = ServerText(*vorher);
    }
    if (Error != 0) {
        // The address it tried, where it got as far as one.
        ende.error =
            LinkError{Error,
                      ende.peer.Empty() ? ende.server + ":" + ende.port : ende.peer.TextWithPort(),
                      LinkError::Stage::Attempt,
                      {}};
        Melde(std::move(ende));
        return;
    }
    // The name is found now: a box still open for it says what is no longer so.
    if (Application* application = Application::Current()) {
        for (const auto& [fehler, text] : gezeigteNamensfehler_)
            application->WithdrawException(text);
    }
    gezeigteNamensfehler_.clear();
    Melde(std::move(ende));
}

// A name that is not found may be a typing mistake, which the user must see,
// or a name that is not there yet (at boot, before a VPN): its box is shown
// once until a connection has been made, and the retry goes on behind it. The
// box waits for the user from the message loop, not from inside the attempt;
// the connection that comes once the name is found closes it
// (ZLVBusClientSessionConnected), or keeps it from being shown at all.
void ZLVBusLink::ZeigeNamensfehler(const std::string& server, int fehler) {
    const std::string text = "connect: " + HostLookupErrorText(server, fehler);
    if (!gezeigteNamensfehler_.emplace(fehler, text).second)
        return;
    QTimer::singleShot(0, &context_, [this, fehler, text] {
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
void ZLVBusLink::ZLVBusClientSessionClosed(TWSocket& /*Sender*/, std::uint16_t Error) {
    if (wiederholung_ == wdRuht)
        SetzeWiederholung(wdLaeuft);
    // The server it had gets its time to come back before any other.
    if (state_.phase == LinkState::Phase::Connected && ZLVBusModus == zmUdp)
        znAntworten_.ConnectionLost(DiscoveryGate::Clock::now());
    LinkState ende = state_;
    ende.phase = LinkState::Phase::Closed;
    ende.error = LinkError{Error,
                           ende.peer.Empty() ? std::string() : ende.peer.TextWithPort(),
                           LinkError::Stage::Connection,
                           {}};
    ende.telegramLate = Error == WSAETIMEDOUT && ZLVBusClient.LostToDeadline();
    Melde(std::move(ende));
}
