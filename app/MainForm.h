// SPDX-License-Identifier: MIT
#pragma once

#include "app/Configuration.h"
#include "app/ConfigurationRetry.h"
#include "app/LinkAnnouncement.h"
#include "app/StatusTooltip.h"
#include "app/SystemClockWatch.h"
#include "bus/ZLVBusLink.h"
#include "bus/ZLVBusModus.h"
#include "bus/ZLVBusVorgaben.h"
#include "platform/files/StringList.h"
#include "platform/time/LocalTime.h"
#include "platform/time/TimeZoneWatch.h"
#include "platform/time/Timer.h"
#include "platform/time/WallClockTimer.h"
#include "platform/window/Label.h"
#include "platform/window/StatusBar.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The clock's one window, "Echtzeituhr": the time of day in large digits and a
// status line for the bus link. Everything the clock does runs in the handlers
// of its components, on the GUI thread.
//
// The window keeps the display, the clock tick and the configuration; the bus
// link (bus/ZLVBusLink.h) owns the bus client, the discovery socket, the
// retry and what the server sends. The described names of the link's
// components, settings and handlers stay on the window, as references and
// one-line forwards. The status line and its tooltip follow the link's state.
class TMainForm : public QWidget {
public:
    TMainForm();
    ~TMainForm() override;

    // The bus link; its components and settings below are its own.
    ZLVBusLink Bus;

    // Components, created with the window and living as long as it does.
    WallClockTimer SekundenTimer{kSekundenTakt};
    TTimer& ConnectTimer = Bus.ConnectTimer;
    TcpClient& ZLVBusClient = Bus.ZLVBusClient;
    UdpSocket& UDPZNServerSuche = Bus.UDPZNServerSuche;
    TStatusBar Status{this};
    TLabel UhrL{this};

    // State of the window.
    std::string& ZLVBusServer = Bus.ZLVBusServer;
    std::string& ZLVBusPort = Bus.ZLVBusPort;
    TZLVBusModus& ZLVBusModus = Bus.ZLVBusModus;
    std::int32_t LetzteStunde = -1;
    std::int32_t LetzteMinute = -1;
    std::int32_t LetzteSekunde = -1;
    ZLVBusZeilenPuffer& ZeilenPuffer = Bus.ZeilenPuffer;
    std::int32_t& ZeilenLaenge = Bus.ZeilenLaenge;
    std::unique_ptr<TStringList> IniListe;
    // The network cards that discovery may use (NETZKARTEN); empty: every one.
    std::vector<std::string>& ZNSucheNetzkarten = Bus.ZNSucheNetzkarten;

    // Where the clock tick reads the local time; tests put in their own.
    std::function<TimeOfDay()> ZeitQuelle = CurrentLocalTime;
    // Where accepted bus telegrams go; tests look at them here.
    std::function<void(const std::string&)>& TelegrammAuswertung = Bus.TelegrammAuswertung;
    // Whether the system clock is synchronised: shown as the tooltip of the
    // time display and logged. Tests put in their own readings.
    SystemClockWatch Systemuhr;
    // Follows the machine's time zone, looked at once a second by the tick.
    TimeZoneWatch Zeitzone;

    // Window events.
    void FormCreate();
    void FormClose();

    // Component events; those of the bus link go to it.
    void SekundenTimerTimer(WallClockTimer& Sender);
    void ConnectTimerTimer(TTimer& Sender) { Bus.ConnectTimerTimer(Sender); }
    void ZLVBusClientDataAvailable(TWSocket& Sender, std::uint16_t Error) {
        Bus.ZLVBusClientDataAvailable(Sender, Error);
    }
    void ZLVBusClientSessionConnected(TWSocket& Sender, std::uint16_t Error) {
        Bus.ZLVBusClientSessionConnected(Sender, Error);
    }
    void ZLVBusClientSessionClosed(TWSocket& Sender, std::uint16_t Error) {
        Bus.ZLVBusClientSessionClosed(Sender, Error);
    }
    void UDPZNServerSucheDataAvailable(TWSocket& Sender, std::uint16_t Error) {
        Bus.UDPZNServerSucheDataAvailable(Sender, Error);
    }

    void VerbindeZLVBus() { Bus.VerbindeZLVBus(); }
    // Sends the clock telegram for the time of day while the bus is
    // connected; inside the clock tick it is of use until the tick's second
    // is over.
    void SendeZLVBusUhr(std::int32_t Stunde, std::int32_t Minute, std::int32_t Sekunde) {
        Bus.SendeZLVBusUhr(Stunde, Minute, Sekunde, sekundenBeginn_);
    }
    void VerarbeiteZLVBusZeile(const std::string& Zeile) { Bus.VerarbeiteZLVBusZeile(Zeile); }
    // True exactly while the bus connection is established.
    bool ZLVBusVerbunden() const { return Bus.ZLVBusVerbunden(); }
    // How long after a probe its replies count (DiscoveryGate::kWindow).
    void SetzeZNAntwortFenster(std::chrono::milliseconds fenster) {
        Bus.SetzeZNAntwortFenster(fenster);
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The tick comes right after each new second of the wall clock; a tick at
    // the half second would find the same time and do nothing.
    static constexpr int kSekundenTakt = 1000;

    void LeseKonfiguration();
    // One reading from the defaults on, every failure caught: true when the
    // file was read, else konfigurationsFehler_ says why not.
    bool VersucheKonfiguration();
    // Whether the reading failed for a reason that may pass in a moment.
    bool KonfigurationVoruebergehendFehlt() const;
    // The configuration is known: logged, in the tooltip, and the bus link
    // starts with it.
    void KonfigurationBekannt(bool gelesen);
    // It could not be read for seconds: said in the log, the tooltip and a
    // box, and the bus link never starts.
    void KonfigurationAufgegeben(std::chrono::milliseconds gewartet);
    // The start lines of the log: which file was read, the settings in effect.
    void ProtokolliereEinstellungen(bool gelesen) const;
    void ProtokolliereKonfiguration(bool gelesen) const;
    // Whether the time is the one the tick handled last.
    bool IstLetzteZeit(const TimeOfDay& zeit) const;
    void ZeigeSystemuhr(bool synchronisiert, const ClockSyncReading& ablesung);
    // The status line and its tooltip follow the link: the one place that
    // writes the line.
    void ZeigeVerbindung(const LinkState& zustand);
    // The status line's tooltip: which configuration was read, or why none.
    std::string KonfigurationsHinweis(bool gelesen) const;
    // The file chosen, as an absolute name.
    QString KonfigurationsPfad() const;
    // The file named on the command line, as the operator meant it, where it
    // is missing; empty when none was named or it was read.
    std::string FehlendeGenannteDatei() const;

    // The time display's place for the window's size (UhrPlatz).
    void SetzeUhrPlatz();

    QVBoxLayout layout_{this};
    bool uhrSchriftDesLayouts_ = true;
    // While the clock tick sends: when the second it sends began. A clock
    // telegram is of use until that second is over.
    std::optional<std::chrono::steady_clock::time_point> sekundenBeginn_;

    // For the log only: nothing the clock does depends on these.
    std::string konfigurationsName_; // as given on the command line
    std::string konfigurationsDatei_;
    KonfigurationsBefund konfigurationsBefund_;
    TLoadReport konfigurationsLadung_;
    std::optional<EFOpenError> konfigurationsFehler_; // why the file was not read
    // Reads the file again while it cannot be read for a passing reason.
    ConfigurationRetry konfigurationsWiederholung_;
    // How long that went on without the file read, once it gave up.
    std::chrono::milliseconds konfigurationAufgegebenNach_{0};
    // What the clock is doing, beside the status texts.
    StatusTooltip statusTooltip_;
    // What assistive clients hear of the link: its settled state, once.
    LinkAnnouncement linkAnnouncement_;
};
