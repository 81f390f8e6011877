// SPDX-License-Identifier: MIT
#pragma once

#include "bus/LineFraming.h"
#include "bus/LinkLog.h"
#include "bus/LinkState.h"
#include "bus/ZLVBusModus.h"
#include "bus/ZLVBusVorgaben.h"
#include "bus/ZNServerSuche.h"
#include "platform/net/TcpClient.h"
#include "platform/net/UdpSocket.h"
#include "platform/time/Timer.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The link to the ZLV bus server: the TCP client and its once-a-second
// retry, discovery of the server in mode UDP with the gate that decides which
// replies count, the log-on, the clock telegrams and the framing of what the
// server sends. It keeps one LinkState and raises OnChange with it whenever
// it changes; the status line, its tooltip and the log follow that, and no
// handler writes any of them itself.
//
// The window owns the link and keeps the described names as its own: the
// settings, the components and the handlers are the link's, reached through
// the window (app/MainForm.h).
class ZLVBusLink {
public:
    ZLVBusLink();
    ZLVBusLink(const ZLVBusLink&) = delete;
    ZLVBusLink& operator=(const ZLVBusLink&) = delete;

    // Components, living as long as the link.
    TTimer ConnectTimer;
    TcpClient ZLVBusClient;
    UdpSocket UDPZNServerSuche;

    // Settings: the configuration writes them once; a discovery reply
    // overwrites server and port.
    std::string ZLVBusServer = kZLVBusServerVorgabe;
    std::string ZLVBusPort = kZLVBusPortVorgabe;
    TZLVBusModus ZLVBusModus = kZLVBusModusVorgabe;
    // The network cards that discovery may use (NETZKARTEN); empty: every one.
    std::vector<std::string> ZNSucheNetzkarten;
    // The received line being assembled.
    ZLVBusZeilenPuffer ZeilenPuffer{};
    std::int32_t ZeilenLaenge = 0;
    // Where accepted bus telegrams go; tests look at them here.
    std::function<void(const std::string&)> TelegrammAuswertung;

    // Raised with the whole state each time it changes, in the order the
    // followers were added.
    void Follow(std::function<void(const LinkState&)> follower);
    const LinkState& State() const { return state_; }
    // The settings are in place (after the configuration was read): the
    // state before the first attempt.
    void EinstellungenGelesen();

    // Component events.
    void ConnectTimerTimer(TTimer& Sender);
    void ZLVBusClientDataAvailable(TWSocket& Sender, std::uint16_t Error);
    void ZLVBusClientSessionConnected(TWSocket& Sender, std::uint16_t Error);
    void ZLVBusClientSessionClosed(TWSocket& Sender, std::uint16_t Error);
    void UDPZNServerSucheDataAvailable(TWSocket& Sender, std::uint16_t Error);

    // Connects the bus client to ZLVBusServer and ZLVBusPort as they stand,
    // waits for the outcome while handling the window's messages, and logs on
    // once connected. Returns at once when the bus is connected already.
    // Errors go to the caller.
    void VerbindeZLVBus();
    // Sends the clock telegram for the time of day while the bus is connected.
    // `sekundenBeginn`: when the second began; the telegram is of use until
    // it is over. Without it, a second from now.
    void SendeZLVBusUhr(std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde,
                        std::optional<std::chrono::steady_clock::time_point> sekundenBeginn);
    void VerarbeiteZLVBusZeile(const std::string& Zeile);
    // True exactly while the bus connection is established.
    bool ZLVBusVerbunden() const;
    // How long after a probe its replies count (DiscoveryGate::kWindow).
    void SetzeZNAntwortFenster(std::chrono::milliseconds fenster) {
        znSuche_.SetzeAntwortFenster(fenster);
    }

private:
    // Takes the new state and tells the followers.
    void Melde(LinkState zustand);
    // The state with the settings as they stand and nothing else.
    LinkState Grundzustand(LinkState::Phase phase) const;

    // Broadcasts one discovery probe (ZNServerSuche.h); the replies arrive
    // at UDPZNServerSucheDataAvailable.
    void SucheZNServer();
    // VerbindeZLVBus, to `ziel` where a discovery reply named it as an
    // address and port, else to the settings' texts.
    void Verbinde(const std::optional<SocketAddress>& ziel);
    // Connects to a server that a reply named.
    void VerbindeZNServer(const DiscoveryGate::Server& server);
    DiscoveryGate::Bus ZNBusZustand() const;
    // Handles messages until the attempt under way has its outcome. False
    // when the application was told to quit in the meantime.
    bool WarteAufVerbindung();
    // Shows the box of a name that is not found, once until a connection
    // has been made.
    void ZeigeNamensfehler(const std::string& server, int fehler);
    // Shows the box of a shortage of descriptors or memory that kept the
    // socket from being made, once until a connection has been made: it
    // passes, and the retry goes on behind the box.
    void ZeigeMangel(int fehler);
    // Shows a box for `fehler` with `text`, once until a connection has been
    // made.
    void ZeigeEinmal(int fehler, const std::string& text);

    // The connection retry, and with it ConnectTimer, which ticks only in
    // wdLaeuft: off while its handler runs, which switches it on again at its
    // end; off for the rest of the run once an error has left the handler; and
    // asleep while connected, until the connection ends.
    enum TWiederholung { wdLaeuft, wdImHandler, wdAngehalten, wdRuht };
    TWiederholung wiederholung_ = wdLaeuft;
    void SetzeWiederholung(TWiederholung zustand);
    // An error left the retry: it is stopped for the rest of the run.
    void HalteAn(const std::string& warum);

    LinkState state_;
    std::vector<std::function<void(const LinkState&)>> followers_;
    // An attempt is under way and its log-on not sent yet: a clock tick
    // handled inside the connect wait must not go ahead of it.
    bool logOnPending_ = false;
    // The failures whose box has been shown since the last connection,
    // each with its text.
    std::map<int, std::string> gezeigteFehler_;
    // The card the reply that led to the attempt came in by.
    std::string discoveryCard_;
    LinkLog linkLog_;
    ZNServerSuche znSuche_{
        UDPZNServerSuche,
        linkLog_,
        {[this] { return ZNBusZustand(); }, [this] { return logOnPending_; },
         [this](const DiscoveryGate::Server& server) { VerbindeZNServer(server); }}};
    // Owns the deferred calls of the link (the name box).
    QObject context_;
};
