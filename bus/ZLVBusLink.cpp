// SPDX-License-Identifier: MIT
#include "bus/ZLVBusLink.h"

#include "bus/Telegrams.h"

#include <sys/socket.h>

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

constexpr const char* kStatusVerbunden = "ZLV-Bus ok!";
constexpr const char* kStatusConnectFehler = "ZLV-Bus-Connect-Fehler #";
constexpr const char* kStatusAus = "ZLV-Bus aus!";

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
    znWahlTimer_.setSingleShot(true);
    znWahlTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&znWahlTimer_, &QTimer::timeout, &context_, [this] { ZNWahlTimerTimer(); });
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
        KenneZNServer();
    Melde(Grundzustand(LinkState::Phase::Idle));
}

bool ZLVBusLink::ZLVBusVerbunden() const {
    return ZLVBusClient.State() == wsConnected;
}

std::string EndpointText(const std::string& server, const std::string& port) {
    const bool ipv6 =
        !server.empty() && server.find(':') != std::string::npos && server.front() != '[';
    return (ipv6 ? "[" + server + "]" : server) + ":" + port;
}

std::string LinkState::Endpoint() const {
    return EndpointText(server, port);
}

std::string LinkState::LoggedEndpoint() const {
    if (!byName && peer.Family() == AF_INET6)
        return peer.TextWithPort();
    return server + ":" + port;
}

std::optional<std::string> StatusText(const LinkState& state) {
    switch (state.phase) {
    case LinkState::Phase::Connected:
        return kStatusVerbunden;
    case LinkState::Phase::Failed:
        return kStatusConnectFehler + std::to_string(state.error ? state.error->number : 0);
    case LinkState::Phase::Closed:
        return kStatusAus;
    default:
        return std::nullopt;
    }
}
