// SPDX-License-Identifier: MIT
#pragma once

#include "bus/DiscoveryGate.h"
#include "bus/KnownServer.h"
#include "bus/LinkLog.h"
#include "platform/net/UdpSocket.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Discovery of the ZN server in mode UDP: the probe on the discovery socket,
// the replies it reads, the gate that decides which of them count
// (DiscoveryGate.h), the turn of a reply held back, and the server known from
// an earlier run (KnownServer.h). It connects nothing itself: a server it
// takes goes to the link it serves, which may run the message loop while it
// connects, so that probes and replies arrive nested inside that call.
class ZNServerSuche {
public:
    // What the search needs of the link it serves.
    struct Link {
        // How the bus client stands: closed, trying or connected.
        std::function<DiscoveryGate::Bus()> bus;
        // An attempt is inside its connect wait, its log-on not sent yet.
        std::function<bool()> waiting;
        // Connects to a server taken; may raise, and the search swallows it.
        std::function<void(const DiscoveryGate::Server&)> connect;
    };

    // Where a probe went: the paths it left from, or along the route, or the
    // number of the error that kept it from leaving at all.
    struct Probe {
        std::vector<BroadcastPath> paths;
        bool alongTheRoute = false;
        std::optional<int> error;
    };

    ZNServerSuche(UdpSocket& socket, LinkLog& log, Link link);

    // Reads the server an earlier run logged on to, which then comes first.
    void KenneServer();
    // Broadcasts one probe from the cards named (empty: every one that can).
    // Raises what opening or sending raises.
    Probe Suche(const std::vector<std::string>& netzkarten);
    // Reads one datagram and acts on it as the gate judges; never raises.
    void DatenDa();
    // The attempt with a server taken has its outcome (0: connected).
    void VersuchBeendet(std::uint16_t fehler);
    // The connection to the server taken ended: it has its time first again.
    void VerbindungVerloren();
    // The server connected to before the last connection, where that was
    // another ("10.78.0.2:50099"); empty otherwise.
    std::string VorherigerServer() const;
    // How long after a probe its replies count (DiscoveryGate::kWindow).
    void SetzeAntwortFenster(std::chrono::milliseconds fenster) { gate_.SetWindow(fenster); }

private:
    // Sets the held reply's turn (DiscoveryGate::HeldUntil), and takes it.
    void WeckeWahl();
    void WahlTimerTimer();
    void Nimm(const DiscoveryGate::Server& server);
    void MerkeServer(const DiscoveryGate::Server& server);
    // A reply that counts named `server`, on its card.
    void BemerkeKarte(const DiscoveryGate::Server& server);

    UdpSocket& socket_;
    LinkLog& log_;
    Link link_;
    DiscoveryGate gate_;
    KnownServerFile bekannt_;
    std::optional<DiscoveryGate::Server> gemerkt_; // as the file holds it
    // The first reply to the probe out that counted, with its card.
    std::optional<DiscoveryGate::Server> ersteAntwort_;
    bool zweiKartenGemeldet_ = false;
    // Probes by the cards since the last datagram came in, and whether the
    // hint that a firewall may drop the replies has been written.
    int stilleProben_ = 0;
    DiscoveryGate::Clock::time_point stilleSeit_;
    bool stilleGemeldet_ = false;
    QTimer wahlTimer_;
    QObject context_;
};
