// SPDX-License-Identifier: MIT
#include "bus/DiscoveryReply.h"
#include "platform/net/SocketErrors.h"

#include "app/MainForm.h"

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
void TMainForm::SucheZNServer() {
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
    if (gesendet > 0) {
        linkLog_.ProbeSent(UDPZNServerSuche.BroadcastPaths(),
                           UDPZNServerSuche.BroadcastTookRoute());
        statusTooltip_.Searching(UDPZNServerSuche.BroadcastPaths(),
                                 UDPZNServerSuche.BroadcastTookRoute());
    } else {
        linkLog_.ProbeNotSent(UDPZNServerSuche.LastError(), ZNSucheNetzkarten);
        statusTooltip_.ProbeNotSent(UDPZNServerSuche.LastError());
    }
}

DiscoveryGate::Bus TMainForm::ZNBusZustand() const {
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
void TMainForm::UDPZNServerSucheDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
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

void TMainForm::WeckeZNWahl() {
    if (const auto bis = znAntworten_.HeldUntil()) {
        const auto rest = *bis - DiscoveryGate::Clock::now();
        znWahlTimer_.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(rest),
                                    std::chrono::milliseconds(0)));
    }
}

void TMainForm::ZNWahlTimerTimer() {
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

void TMainForm::VerbindeZNServer(const DiscoveryGate::Server& server) {
    ZLVBusServer = SocketAddress::IPv4(server.address).Text();
    ZLVBusPort = std::to_string(server.port);
    linkLog_.ProbeAnswered();
    discoveryReply_ = "found by the probe: " + ZLVBusServer + " answered on " + server.card;
    discoveryCard_ = server.card;
    try {
        VerbindeZLVBus();
    } catch (...) {
        // Refused before it had an outcome (a port that is none): as failed.
        if (ZLVBusClient.State() == wsClosed)
            ZNVersuchBeendet(WSAEINVAL);
        throw;
    }
}

// A reply held while the attempt was under way is next when it failed.
void TMainForm::ZNVersuchBeendet(std::uint16_t fehler) {
    znAntworten_.AttemptEnded(fehler == 0, DiscoveryGate::Clock::now());
    if (fehler != 0)
        WeckeZNWahl();
    const auto& vorher = znAntworten_.ServerBefore();
    if (fehler != 0 || !vorher)
        return;
    const auto text = [](const DiscoveryGate::Server& server) {
        return SocketAddress::IPv4(server.address).Text() + ":" + std::to_string(server.port);
    };
    linkLog_.ServerChanged(text(*znAntworten_.LastServer()), text(*vorher),
                           znAntworten_.LastServer()->card);
}
