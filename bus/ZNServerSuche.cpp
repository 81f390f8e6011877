// SPDX-License-Identifier: MIT
#include "bus/ZNServerSuche.h"

#include "bus/DiscoveryReply.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>

namespace {

// More than the system keeps waiting for one socket by default: what comes
// in while they are dropped came before the probe too.
constexpr int kZNAltAntwortenHoechstens = 512;
// Probes without a datagram back, one a second, before the log says that a
// firewall may drop the replies: a ZN server that is down comes back sooner.
constexpr int kStilleProben = 30;
// How soon a held reply looks again while an attempt is inside its wait.
constexpr std::chrono::milliseconds kWahlNochmal{10};

} // namespace

ZNServerSuche::ZNServerSuche(UdpSocket& socket, LinkLog& log, Link link)
    : socket_(socket), log_(log), link_(std::move(link)) {
    wahlTimer_.setSingleShot(true);
    wahlTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wahlTimer_, &QTimer::timeout, &context_, [this] { WahlTimerTimer(); });
}

// The probe neither waits for nor looks at replies. The same three values
// are set every time, which the open socket accepts, so every probe leaves
// from the same local port; after a send failure has closed the socket, the
// next probe opens it anew. The socket sends it from every address of every
// network card that can broadcast (or of those NETZKARTEN names), read anew
// each time, so a card that comes up later is searched from the next probe
// on; which replies count is measured from here.
ZNServerSuche::Probe ZNServerSuche::Suche(const std::vector<std::string>& netzkarten) {
    socket_.SetAddr(kZNServerSucheAdresse);
    socket_.SetPort(kZNServerSuchePort);
    socket_.SetProto("udp");
    socket_.SetBroadcastInterfaces(netzkarten);
    if (socket_.State() == wsClosed)
        socket_.Connect();
    // Short of descriptors or memory, the socket could not be made: tried
    // again with the next probe.
    if (socket_.State() == wsClosed)
        return {{}, false, socket_.LastError()};
    // Under a flood, what waits came before this probe, so it answers none,
    // and would stand in front of the replies to this one.
    if (const int alt = socket_.DropFloodBacklog(kZNAltAntwortenHoechstens); alt > 0)
        log_.RepliesDropped(alt);
    const int gesendet = socket_.SendStr(kZNServerSucheText);
    gate_.ProbeSent(gesendet > 0 ? socket_.BroadcastPaths() : std::vector<BroadcastPath>(),
                    DiscoveryGate::Clock::now());
    ersteAntwort_.reset();
    if (gesendet <= 0)
        return {{}, false, socket_.LastError()};
    // Probes by the cards, and for half a minute not one datagram back.
    if (!socket_.BroadcastTookRoute() && !stilleGemeldet_) {
        const auto jetzt = DiscoveryGate::Clock::now();
        if (stilleProben_++ == 0)
            stilleSeit_ = jetzt;
        if (stilleProben_ == kStilleProben) {
            stilleGemeldet_ = true;
            log_.NothingHeard(kStilleProben, std::chrono::duration_cast<std::chrono::seconds>(
                                                 jetzt - stilleSeit_));
        }
    }
    return {socket_.BroadcastPaths(), socket_.BroadcastTookRoute(), std::nullopt};
}

// One datagram per call; the socket calls again while more are waiting. A
// reply counts only as the gate judges it (DiscoveryGate.h); what it refuses
// goes to the log, summarised. Nothing that goes wrong here is shown: a reply
// that cannot be used is as good as none.
void ZNServerSuche::DatenDa() {
    stilleProben_ = 0;
    sockaddr_in absender{};
    int absenderLaenge = sizeof absender;
    try {
        std::array<char, kZNServerAntwortMax + 1> puffer;
        UdpSocket::Arrival ankunft;
        const int laenge = socket_.ReceiveFrom(puffer.data(), kZNServerAntwortMax, absender,
                                               absenderLaenge, &ankunft);
        if (laenge < 0)
            return;
        const auto port = ZNServerPortAusAntwort(std::string_view(puffer.data(), laenge));
        if (!port)
            return;
        // When it came, not when it is read: behind a flood a reply that came
        // at once may be read late.
        const DiscoveryGate::Verdict urteil = gate_.Judge(
            {absender.sin_addr, *port, ankunft.index, ankunft.to}, link_.bus(), ankunft.at);
        if (urteil.refusal != DiscoveryGate::Refusal::None) {
            log_.ReplyRefused(
                urteil.refusal,
                SocketAddress::IPv4(absender.sin_addr, ntohs(absender.sin_port)).TextWithPort());
            return;
        }
        BemerkeKarte(*urteil.counted);
        if (urteil.takeNow)
            Nimm(*urteil.takeNow);
        else
            WeckeWahl();
    } catch (...) {
        // Swallowed, as every fault of a reply: the retry goes on.
    }
}

// A first start that hears servers on two cards took one of them by the
// cards' rank alone: the operator should know, once, and may name the one.
void ZNServerSuche::BemerkeKarte(const DiscoveryGate::Server& server) {
    if (zweiKartenGemeldet_ || gate_.LastServer())
        return;
    if (!ersteAntwort_) {
        ersteAntwort_ = server;
        return;
    }
    if (ersteAntwort_->card == server.card)
        return;
    zweiKartenGemeldet_ = true;
    log_.ServersOnTwoCards(ersteAntwort_->card, ServerText(*ersteAntwort_), server.card,
                           ServerText(server));
}

void ZNServerSuche::Nimm(const DiscoveryGate::Server& server) {
    log_.ProbeAnswered();
    link_.connect(server);
}

void ZNServerSuche::WeckeWahl() {
    if (const auto bis = gate_.HeldUntil()) {
        const auto rest = *bis - DiscoveryGate::Clock::now();
        wahlTimer_.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(rest),
                                  std::chrono::milliseconds(0)));
    }
}

void ZNServerSuche::WahlTimerTimer() {
    try {
        // Not inside the wait of an attempt that has just failed: the next
        // one starts once that has returned.
        if (link_.waiting()) {
            wahlTimer_.start(kWahlNochmal);
            return;
        }
        if (const auto server = gate_.TakeHeld(link_.bus(), DiscoveryGate::Clock::now()))
            Nimm(*server);
    } catch (...) {
        // As in the reply handler: the retry goes on.
    }
}

// A reply held while the attempt was under way is next when it failed.
void ZNServerSuche::VersuchBeendet(std::uint16_t fehler) {
    gate_.AttemptEnded(fehler == 0, DiscoveryGate::Clock::now());
    if (fehler != 0)
        WeckeWahl();
    // A connection the gate did not hand out (a test's own dial) is no
    // server found.
    if (fehler != 0 || !gate_.LastServer())
        return;
    const DiscoveryGate::Server& server = *gate_.LastServer();
    if (const auto& vorher = gate_.ServerBefore())
        log_.ServerChanged(ServerText(server), ServerText(*vorher), server.card);
    MerkeServer(server);
}

void ZNServerSuche::VerbindungVerloren() {
    gate_.ConnectionLost(DiscoveryGate::Clock::now());
}

std::string ZNServerSuche::VorherigerServer() const {
    const auto& vorher = gate_.ServerBefore();
    return vorher ? ServerText(*vorher) : std::string();
}

// The server the clock knows: read once its settings are in place, written
// whenever the clock has logged on to another. Neither ever stops the clock.
void ZNServerSuche::KenneServer() {
    const KnownServerFile::Loaded geladen = bekannt_.Load();
    if (!geladen.problem.empty())
        log_.KnownServerUnreadable(bekannt_.Path(), geladen.problem);
    if (!geladen.server)
        return;
    gemerkt_ = geladen.server;
    gate_.Know(*geladen.server, DiscoveryGate::Clock::now());
    log_.KnownServer(ServerText(*geladen.server), geladen.server->card, bekannt_.Path());
}

void ZNServerSuche::MerkeServer(const DiscoveryGate::Server& server) {
    if (gemerkt_ && *gemerkt_ == server && gemerkt_->card == server.card)
        return;
    gemerkt_ = server;
    if (const std::string warum = bekannt_.Save(server); !warum.empty())
        log_.KnownServerNotSaved(bekannt_.Path(), warum);
}
