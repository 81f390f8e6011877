// SPDX-License-Identifier: MIT
#include "bus/ZLVBusLink.h"

#include "bus/LineFraming.h"
#include "bus/Telegrams.h"
#include "platform/Text.h"
#include "platform/net/SocketErrors.h"
#include "platform/window/Application.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <chrono>
#include <string>

namespace {

// The bus runs on a local network, where a server that is there answers a
// connect and acknowledges a telegram within milliseconds. An unanswered
// connect is given up after 1.5 s, so that the retries' handshakes go out at
// most 1.5 s apart and a server that comes back is connected within 2 s.
// A clock telegram must arrive within its second, or its connection ends
// before it could arrive later (SendeZLVBusUhr). Other data, as the log-on,
// unacknowledged for 2.5 s means the server is gone: the connection is
// dropped with it. 2.5 s falls between two of the system's retransmissions
// (1.4 s and 3 s after the first send on a local network), where the verdict
// needs no second look.
constexpr std::chrono::milliseconds kVerbindungsFrist{1500};
constexpr std::chrono::milliseconds kQuittungsFrist{2500};
// A link has a handful of ZN servers, each answering once a second; beyond
// 100 datagrams a second the discovery socket is flooded, and what waits is
// left to the system to drop rather than read at any cost. Counted in tenths
// of a second, so that reading, once held off, goes on well within the half
// second in which a reply counts.
constexpr int kZNAntwortenJeZehntel = 10;
constexpr std::chrono::milliseconds kZehntel{100};

} // namespace

ZLVBusLink::ZLVBusLink() {
    ZLVBusClient.OnDataAvailable = [this](TWSocket& sender, std::uint16_t error) {
        ZLVBusClientDataAvailable(sender, error);
    };
    ZLVBusClient.OnSessionConnected = [this](TWSocket& sender, std::uint16_t error) {
        ZLVBusClientSessionConnected(sender, error);
    };
    ZLVBusClient.OnSessionClosed = [this](TWSocket& sender, std::uint16_t error) {
        ZLVBusClientSessionClosed(sender, error);
    };
    ZLVBusClient.SetConnectTimeout(kVerbindungsFrist);
    ZLVBusClient.SetAckTimeout(kQuittungsFrist);
    UDPZNServerSuche.SetProto("udp");
    UDPZNServerSuche.SetPort("0");
    UDPZNServerSuche.OnDataAvailable = [this](TWSocket& sender, std::uint16_t error) {
        UDPZNServerSucheDataAvailable(sender, error);
    };
    UDPZNServerSuche.SetReadLimit(kZNAntwortenJeZehntel, kZehntel);
    ConnectTimer.OnTimer = [this](TTimer& sender) { ConnectTimerTimer(sender); };
    TelegrammAuswertung = WerteTelegrammAus;
    Follow([this](const LinkState& zustand) { linkLog_.Follow(zustand); });
}

void ZLVBusLink::Follow(std::function<void(const LinkState&)> follower) {
    followers_.push_back(std::move(follower));
}

void ZLVBusLink::Melde(LinkState zustand) {
    state_ = std::move(zustand);
    // Followers show and log; none runs the message loop or changes the
    // link, so each sees this state before the next change is made.
    for (const auto& follower : followers_)
        follower(state_);
}

LinkState ZLVBusLink::Grundzustand(LinkState::Phase phase) const {
    LinkState zustand;
    zustand.phase = phase;
    zustand.mode = ZLVBusModus;
    zustand.server = ZLVBusServer;
    zustand.port = ZLVBusPort;
    zustand.cards = ZNSucheNetzkarten;
    return zustand;
}

void ZLVBusLink::EinstellungenGelesen() {
    if (ZLVBusModus == zmUdp)
        znSuche_.KenneServer();
    Melde(Grundzustand(LinkState::Phase::Idle));
}

bool ZLVBusLink::ZLVBusVerbunden() const {
    return ZLVBusClient.State() == wsConnected;
}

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
    ende.nameAddresses = ausgang.byName ? ausgang.nameAnswer.addresses.size() : 0;
    ende.addressesTried = ausgang.tried;
    if (ausgang.byName && Error == WSATRY_AGAIN)
        ende.nameServerSilentFor = ausgang.nameAnswer.silentFor;
    ende.peer = ausgang.peer;
    ende.local = ausgang.local;
    ende.foundOn = ZLVBusModus == zmUdp ? discoveryCard_ : std::string();
    if (ende.byName)
        linkLog_.NameAnswered(ende.server, ausgang.nameAnswer);
    if (Error == WSAHOST_NOT_FOUND || Error == WSANO_DATA)
        ZeigeNamensfehler(ende.server, Error);
    ZeigeMangel(Error);
    if (ZLVBusModus == zmUdp) {
        znSuche_.VersuchBeendet(Error);
        if (Error == 0)
            ende.serverBefore = znSuche_.VorherigerServer();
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
        for (const auto& [fehler, text] : gezeigteFehler_)
            application->WithdrawException(text);
    }
    gezeigteFehler_.clear();
    Melde(std::move(ende));
}

// A name that is not found may be a typing mistake, which the user must see,
// or a name that is not there yet (at boot, before a VPN): its box is shown
// once until a connection has been made, and the retry goes on behind it. The
// box waits for the user from the message loop, not from inside the attempt;
// the connection that comes once the name is found closes it
// (ZLVBusClientSessionConnected), or keeps it from being shown at all.
void ZLVBusLink::ZeigeNamensfehler(const std::string& server, int fehler) {
    ZeigeEinmal(fehler, "connect: " + HostLookupErrorText(server, fehler));
}

// The text the box had when the shortage stopped the retry: the socket could
// not be made.
void ZLVBusLink::ZeigeMangel(int fehler) {
    if (fehler == WSAEMFILE || fehler == WSAENOBUFS)
        ZeigeEinmal(fehler, SystemCallErrorText(fehler, "socket"));
}

void ZLVBusLink::ZeigeEinmal(int fehler, const std::string& text) {
    if (!gezeigteFehler_.emplace(fehler, text).second)
        return;
    QTimer::singleShot(0, &context_, [this, fehler, text] {
        const auto gezeigt = gezeigteFehler_.find(fehler);
        if (gezeigt == gezeigteFehler_.end() || gezeigt->second != text)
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
        znSuche_.VerbindungVerloren();
    LinkState ende = state_;
    ende.phase = LinkState::Phase::Closed;
    ende.error = LinkError{Error,
                           ende.peer.Empty() ? std::string() : ende.peer.TextWithPort(),
                           LinkError::Stage::Connection,
                           {}};
    ende.telegramLate = Error == WSAETIMEDOUT && ZLVBusClient.LostToDeadline();
    Melde(std::move(ende));
}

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
    // The deadline is checked once more as the bytes are handed over: a
    // telegram whose second is nearly over is left out there as well.
    const int genommen = ZLVBusClient.SendStr(telegramm, frist);
    if (genommen > 0)
        linkLog_.TelegramSent();
    else if (genommen == 0)
        linkLog_.TelegramHeldBack();
}

void ZLVBusLink::SucheZNServer() {
    const ZNServerSuche::Probe probe = znSuche_.Suche(ZNSucheNetzkarten);
    LinkState suche = Grundzustand(LinkState::Phase::Searching);
    suche.paths = probe.paths;
    suche.alongTheRoute = probe.alongTheRoute;
    if (probe.error) {
        suche.error = LinkError{*probe.error, {}, LinkError::Stage::Probe, {}};
        ZeigeMangel(*probe.error);
    }
    Melde(std::move(suche));
}

void ZLVBusLink::UDPZNServerSucheDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    znSuche_.DatenDa();
}

DiscoveryGate::Bus ZLVBusLink::ZNBusZustand() const {
    switch (ZLVBusClient.State()) {
    case wsClosed:
        return DiscoveryGate::Bus::Closed;
    case wsConnected:
        return DiscoveryGate::Bus::Connected;
    default:
        return DiscoveryGate::Bus::Trying;
    }
}

// A reply names the server as an address and a port: the settings take their
// texts, and the bus client the address as it is.
void ZLVBusLink::VerbindeZNServer(const DiscoveryGate::Server& server) {
    ZLVBusServer = SocketAddress::IPv4(server.address).Text();
    ZLVBusPort = std::to_string(server.port);
    discoveryCard_ = server.card;
    // A port that is none goes the way of its text, which the bus client
    // refuses as it refuses any such setting.
    const bool istPort = server.port >= 1 && server.port <= 65535;
    try {
        if (istPort)
            Verbinde(SocketAddress::IPv4(server.address, static_cast<std::uint16_t>(server.port)));
        else
            VerbindeZLVBus();
    } catch (...) {
        // Refused before it had an outcome (a port that is none): as failed.
        if (ZLVBusClient.State() == wsClosed)
            znSuche_.VersuchBeendet(WSAEINVAL);
        throw;
    }
}
