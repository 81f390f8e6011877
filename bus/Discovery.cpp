// SPDX-License-Identifier: MIT
#include "bus/DiscoveryReply.h"
#include "bus/ZLVBusLink.h"
#include "platform/net/SocketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>

namespace {

// More than the system keeps waiting for one socket by default: what comes
// in while they are dropped came before the probe too.
constexpr int kZNAltAntwortenHoechstens = 512;

} // namespace

// The probe neither waits for nor looks at replies. The same three values
// are set every time, which the open socket accepts, so every probe leaves
// from the same local port; after a send failure has closed the socket, the
// next probe opens it anew. The socket sends it from every address of every
// network card that can broadcast (or of those NETZKARTEN names), read anew
// each time, so a card that comes up later is searched from the next probe
// on; which replies count is measured from here.
void ZLVBusLink::SucheZNServer() {
    UDPZNServerSuche.SetAddr(kZNServerSucheAdresse);
    UDPZNServerSuche.SetPort(kZNServerSuchePort);
    UDPZNServerSuche.SetProto("udp");
    UDPZNServerSuche.SetBroadcastInterfaces(ZNSucheNetzkarten);
    if (UDPZNServerSuche.State() == wsClosed)
        UDPZNServerSuche.Connect();
    // Under a flood, what waits came before this probe, so it answers none,
    // and would stand in front of the replies to this one.
    if (const int alt = UDPZNServerSuche.DropFloodBacklog(kZNAltAntwortenHoechstens); alt > 0)
        linkLog_.RepliesDropped(alt);
    const int gesendet = UDPZNServerSuche.SendStr(kZNServerSucheText);
    znAntworten_.ProbeSent(gesendet > 0 ? UDPZNServerSuche.BroadcastPaths()
                                        : std::vector<BroadcastPath>(),
                           DiscoveryGate::Clock::now());
    LinkState suche = Grundzustand(LinkState::Phase::Searching);
    if (gesendet > 0) {
        suche.paths = UDPZNServerSuche.BroadcastPaths();
        suche.alongTheRoute = UDPZNServerSuche.BroadcastTookRoute();
    } else {
        suche.error = LinkError{UDPZNServerSuche.LastError(), {}, LinkError::Stage::Probe, {}};
    }
    Melde(std::move(suche));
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

// One datagram per call; the socket calls again while more are waiting. A
// reply counts only as the gate judges it (DiscoveryGate.h); what it refuses
// goes to the log, summarised. Nothing that goes wrong here is shown: a reply
// that cannot be used is as good as none.
void ZLVBusLink::UDPZNServerSucheDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    sockaddr_in absender{};
    int absenderLaenge = sizeof absender;
    try {
        std::array<char, kZNServerAntwortMax + 1> puffer;
        UdpSocket::Arrival ankunft;
        const int laenge = UDPZNServerSuche.ReceiveFrom(puffer.data(), kZNServerAntwortMax,
                                                        absender, absenderLaenge, &ankunft);
        if (laenge < 0)
            return;
        const auto port = ZNServerPortAusAntwort(std::string_view(puffer.data(), laenge));
        if (!port)
            return;
        const DiscoveryGate::Verdict urteil =
            znAntworten_.Judge({absender.sin_addr, *port, ankunft.index, ankunft.to},
                               ZNBusZustand(), DiscoveryGate::Clock::now());
        if (urteil.refusal != DiscoveryGate::Refusal::None) {
            linkLog_.ReplyRefused(
                urteil.refusal,
                SocketAddress::IPv4(absender.sin_addr, ntohs(absender.sin_port)).TextWithPort());
            return;
        }
        if (urteil.takeNow)
            VerbindeZNServer(*urteil.takeNow);
        else
            WeckeZNWahl();
    } catch (...) {
        // Swallowed, as every fault of a reply: the retry goes on.
    }
}

void ZLVBusLink::WeckeZNWahl() {
    if (const auto bis = znAntworten_.HeldUntil()) {
        const auto rest = *bis - DiscoveryGate::Clock::now();
        znWahlTimer_.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(rest),
                                    std::chrono::milliseconds(0)));
    }
}

void ZLVBusLink::ZNWahlTimerTimer() {
    try {
        // Not inside the wait of an attempt that has just failed: the next
        // one starts once that has returned.
        if (logOnPending_) {
            znWahlTimer_.start(10);
            return;
        }
        if (const auto server = znAntworten_.TakeHeld(ZNBusZustand(), DiscoveryGate::Clock::now()))
            VerbindeZNServer(*server);
    } catch (...) {
        // As in the reply handler: the retry goes on.
    }
}

void ZLVBusLink::VerbindeZNServer(const DiscoveryGate::Server& server) {
    ZLVBusServer = SocketAddress::IPv4(server.address).Text();
    ZLVBusPort = std::to_string(server.port);
    linkLog_.ProbeAnswered();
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
            ZNVersuchBeendet(WSAEINVAL);
        throw;
    }
}

// A reply held while the attempt was under way is next when it failed.
void ZLVBusLink::ZNVersuchBeendet(std::uint16_t fehler) {
    znAntworten_.AttemptEnded(fehler == 0, DiscoveryGate::Clock::now());
    if (fehler != 0)
        WeckeZNWahl();
    // A connection the gate did not hand out (a test's own dial) is no
    // server found.
    if (fehler != 0 || !znAntworten_.LastServer())
        return;
    const DiscoveryGate::Server& server = *znAntworten_.LastServer();
    if (const auto& vorher = znAntworten_.ServerBefore())
        linkLog_.ServerChanged(ServerText(server), ServerText(*vorher), server.card);
    MerkeZNServer(server);
}

// The server the clock knows: read once its settings are in place, written
// whenever the clock has logged on to another. Neither ever stops the clock.
void ZLVBusLink::KenneZNServer() {
    const KnownServerFile::Loaded geladen = bekannterServer_.Load();
    if (!geladen.problem.empty())
        linkLog_.KnownServerUnreadable(bekannterServer_.Path(), geladen.problem);
    if (!geladen.server)
        return;
    gemerkterServer_ = geladen.server;
    znAntworten_.Know(*geladen.server, DiscoveryGate::Clock::now());
    linkLog_.KnownServer(ServerText(*geladen.server), geladen.server->card,
                         bekannterServer_.Path());
}

void ZLVBusLink::MerkeZNServer(const DiscoveryGate::Server& server) {
    if (gemerkterServer_ && *gemerkterServer_ == server && gemerkterServer_->card == server.card)
        return;
    gemerkterServer_ = server;
    if (const std::string warum = bekannterServer_.Save(server); !warum.empty())
        linkLog_.KnownServerNotSaved(bekannterServer_.Path(), warum);
}
