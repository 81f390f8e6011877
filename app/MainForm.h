// SPDX-License-Identifier: MIT
#pragma once

#include "app/Configuration.h"
#include "app/StatusTooltip.h"
#include "app/SystemClockWatch.h"
#include "bus/DiscoveryGate.h"
#include "bus/LineFraming.h"
#include "bus/LinkLog.h"
#include "bus/ZLVBusModus.h"
#include "platform/net/TcpClient.h"
#include "platform/net/UdpSocket.h"
#include "platform/time/LocalTime.h"
#include "platform/time/TimeZoneWatch.h"
#include "platform/time/Timer.h"
#include "platform/time/WallClockTimer.h"
#include "platform/window/Label.h"
#include "platform/window/StatusBar.h"
#include "platform/window/StringList.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The clock's one window, "Echtzeituhr": the time of day in large digits and a
// status line for the bus link. Everything the clock does runs in the handlers
// of its components, on the GUI thread.
//
// Member functions are defined by subsystem: the window, its fields and the
// clock tick in app/; the telegrams, the line framing, the connection and the
// server discovery in bus/.
class TMainForm : public QWidget {
public:
    TMainForm();
    ~TMainForm() override;

    // Components, created with the window and living as long as it does.
    WallClockTimer SekundenTimer{kSekundenTakt};
    TTimer ConnectTimer;
    TcpClient ZLVBusClient;
    UdpSocket UDPZNServerSuche;
    TStatusBar Status{this};
    TLabel UhrL{this};

    // State of the window.
    std::string ZLVBusServer = "127.0.0.1";
    std::string ZLVBusPort = "50099";
    TZLVBusModus ZLVBusModus = zmUdp;
    std::int32_t LetzteStunde = -1;
    std::int32_t LetzteMinute = -1;
    std::int32_t LetzteSekunde = -1;
    ZLVBusZeilenPuffer ZeilenPuffer{};
    std::int32_t ZeilenLaenge = 0;
    std::unique_ptr<TStringList> IniListe;
    // The network cards that discovery may use (NETZKARTEN); empty: every one.
    std::vector<std::string> ZNSucheNetzkarten;

    // Where the clock tick reads the local time; tests put in their own.
    std::function<TimeOfDay()> ZeitQuelle = CurrentLocalTime;
    // Where accepted bus telegrams go; tests look at them here.
    std::function<void(const std::string&)> TelegrammAuswertung;
    // Whether the system clock is synchronised: shown as the tooltip of the
    // time display and logged. Tests put in their own readings.
    SystemClockWatch Systemuhr;
    // Follows the machine's time zone, looked at once a second by the tick.
    TimeZoneWatch Zeitzone;

    // Window events.
    void FormCreate();
    void FormClose();

    // Component events.
    void SekundenTimerTimer(WallClockTimer& Sender);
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
    void SendeZLVBusUhr(std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde);
    void VerarbeiteZLVBusZeile(const std::string& Zeile);
    // True exactly while the bus connection is established.
    bool ZLVBusVerbunden() const;
    // How long after a probe its replies count (DiscoveryGate::kWindow).
    void SetzeZNAntwortFenster(std::chrono::milliseconds fenster) {
        znAntworten_.SetWindow(fenster);
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The tick comes right after each new second of the wall clock; a tick at
    // the half second would find the same time and do nothing.
    static constexpr int kSekundenTakt = 1000;

    void LeseKonfiguration();
    // The start lines of the log: which file was read, the settings in effect.
    void ProtokolliereEinstellungen(bool gelesen) const;
    void ProtokolliereKonfiguration(bool gelesen) const;
    // Whether the time is the one the tick handled last.
    bool IstLetzteZeit(const TimeOfDay& zeit) const;
    void ZeigeSystemuhr(bool synchronisiert, const ClockSyncReading& ablesung);
    // Broadcasts one discovery probe; the replies arrive at
    // UDPZNServerSucheDataAvailable, which believes only what znAntworten_
    // lets through.
    void SucheZNServer();
    // Connects to a server that a reply named.
    void VerbindeZNServer(const DiscoveryGate::Server& server);
    // Sets the held reply's turn (DiscoveryGate::HeldUntil), and takes it.
    void WeckeZNWahl();
    void ZNWahlTimerTimer();
    // The attempt with a server found has its outcome.
    void ZNVersuchBeendet(std::uint16_t fehler);
    DiscoveryGate::Bus ZNBusZustand() const;
    // Handles messages until the attempt under way has its outcome. False
    // when the application was told to quit in the meantime.
    bool WarteAufVerbindung();
    // Shows the box of a name that is not found, once until a connection
    // has been made.
    void ZeigeNamensfehler(const std::string& server, int fehler);
    // The status line's tooltip: which configuration was read, or why none.
    std::string KonfigurationsHinweis(bool gelesen) const;
    // The file named on the command line, as the operator meant it, where it
    // is missing; empty when none was named or it was read.
    std::string FehlendeGenannteDatei() const;

    QVBoxLayout layout_{this};
    // While the clock tick sends: when the second it sends began. A clock
    // telegram is of use until that second is over.
    std::optional<std::chrono::steady_clock::time_point> sekundenBeginn_;
    // An attempt is under way and its log-on not sent yet: a clock tick
    // handled inside the connect wait must not go ahead of it.
    bool logOnPending_ = false;
    // The connection retry, and with it ConnectTimer, which ticks only in
    // wdLaeuft: off while its handler runs, which switches it on again at its
    // end; off for the rest of the run once an error has left the handler; and
    // asleep while connected, until the connection ends.
    enum TWiederholung { wdLaeuft, wdImHandler, wdAngehalten, wdRuht };
    TWiederholung wiederholung_ = wdLaeuft;
    void SetzeWiederholung(TWiederholung zustand);
    // The lookup failures whose box has been shown since the last
    // connection, each with its text.
    std::map<int, std::string> gezeigteNamensfehler_;

    // For the log only: nothing the clock does depends on these.
    std::string konfigurationsName_; // as given on the command line
    std::string konfigurationsDatei_;
    KonfigurationsBefund konfigurationsBefund_;
    TLoadReport konfigurationsLadung_;
    std::optional<EFOpenError> konfigurationsFehler_; // why the file was not read
    std::string discoveryReply_; // who answered the probe that led to the attempt
    std::string discoveryCard_;  // the card that reply came in by
    // What the clock is doing, beside the status texts.
    StatusTooltip statusTooltip_;
    // Which discovery replies count, and when a held one is taken.
    DiscoveryGate znAntworten_;
    QTimer znWahlTimer_;
    LinkLog linkLog_;
};
