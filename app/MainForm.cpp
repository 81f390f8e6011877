// SPDX-License-Identifier: MIT
#include "app/MainForm.h"

#include "app/Accessibility.h"
#include "app/AppLog.h"
#include "app/Configuration.h"
#include "app/UhrPlatz.h"
#include "bus/DiscoveryReply.h"
#include "bus/Telegrams.h"
#include "platform/Text.h"
#include "platform/window/Application.h"
#include "platform/window/Fonts.h"
#include "platform/window/WindowIcon.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QIcon>
#include <QPixmap>
#include <QScopeGuard>
#include <chrono>
#include <cmath>
#include <string_view>

#include "packaging/velmora.xpm"

namespace {

// The window's fixed measures and texts. The heights depend on each other: of the 84 pixels of
// client height the status bar takes 19, which leaves 65 for a time display whose cell is 64 high.
// Whoever enlarges the status bar or the digits has to raise kHoehe too, as it is also the minimum
// height.
constexpr const char* kFensterTitel = "Echtzeituhr";
constexpr const char* kIconName = "velmora"; // as the package installs it in the icon theme
constexpr int kBreite = 335;                 // client area
constexpr int kHoehe = 84;
constexpr int kStatusHoehe = 19;
constexpr int kUhrZellenHoehe = 64;
constexpr const char* kUhrSchrift = "Arial";
// Accepted beside kUhrSchrift when the constructor asks which family it was really given, since
// fontconfig may answer a request for one with the other.
constexpr const char* kUhrSchriftGleich = "Liberation Sans"; // the same metrics
constexpr const char* kFormSchrift = "MS Sans Serif";
constexpr const char* kSystemuhrSynchron = "Systemuhr synchronisiert";
constexpr const char* kSystemuhrNichtSynchron =
    "Systemuhr nicht synchronisiert: die Zeit kann falsch sein";
constexpr int kFormSchriftPixel = 11;

} // namespace

// The order matters: the display and its first panel are set up, then the handlers are connected,
// and only then does FormCreate read the configuration, because that may start the bus link at
// once and its state has to find a status line to go to.
TMainForm::TMainForm() {
    InstallAccessibility();
    setWindowTitle(kFensterTitel);
    setWindowIcon(WindowIcon(kIconName, QPixmap(velmora_xpm)));
    QFont formSchrift(kFormSchrift);
    formSchrift.setPixelSize(kFormSchriftPixel);
    setFont(formSchrift);
    resize(kBreite, kHoehe);
    // Never smaller than the layout: smaller, the status bar would cover the
    // digits.
    setMinimumSize(kBreite, kHoehe);

    // The status bar stays docked to the bottom edge when the window is
    // resized; the time stays centred above it (resizeEvent).
    layout_.setContentsMargins(0, 0, 0, 0);
    layout_.setSpacing(0);
    // The stretch takes all the height that is left and so pushes the status bar down. The time
    // display is not in this layout; SetzeUhrPlatz moves it by hand.
    layout_.addStretch(1);
    layout_.addWidget(&Status);
    Status.setFixedHeight(kStatusHoehe);
    // Panel 0, the one ZeigeVerbindung writes to and announces from; it has to be there before the
    // link is followed.
    Status.AddPanel();

    UhrL.setFont(FontWithCellHeight(kUhrSchrift, kUhrZellenHoehe, true));
    // Whether fontconfig gave the family the layout was made with, or one of
    // its metrics; any other is centred by its own width.
    const QString familie = QFontInfo(UhrL.font()).family();
    // Kept for SetzeUhrPlatz, which passes it on at each change of size. The family asked for is
    // no help here, only the one QFontInfo found.
    uhrSchriftDesLayouts_ = familie == kUhrSchrift || familie == kUhrSchriftGleich;
    UhrL.setAccessibleName(kUhrzeitName);
    UhrL.SetCaption("00:00:00");
    // The place is worked out from the label's size, so the font and a caption of full length are
    // set before.
    SetzeUhrPlatz();
    Status.setAccessibleName(kStatusName);

    SekundenTimer.OnTimer = [this](WallClockTimer& sender) { SekundenTimerTimer(sender); };
    // The step has a sign, and the log splits it into direction and amount: a step of -2.5 s is
    // logged as "back by 2.500 s", one of +2.5 s as "forward by 2.500 s".
    SekundenTimer.OnClockStepped = [](WallClockTimer&, std::chrono::nanoseconds schritt) {
        qCInfo(lcClock, "the system clock was set %s by %.3f s",
               schritt.count() >= 0 ? "forward" : "back",
               std::abs(std::chrono::duration<double>(schritt).count()));
    };
    Systemuhr.OnChange = [this](bool synchronisiert, const ClockSyncReading& ablesung) {
        ZeigeSystemuhr(synchronisiert, ablesung);
    };
    statusTooltip_.OnChange = [this](const std::string& text) { Status.SetHint(text); };
    // Followed before FormCreate, so that a change of state during the link's start already
    // reaches the status line.
    Bus.Follow([this](const LinkState& zustand) { ZeigeVerbindung(zustand); });

    FormCreate();
    // Comes after OnChange was assigned, so that a change found by this first check gets to the
    // tooltip and the log.
    Systemuhr.Check();
}

// The tooltip knows two states only; the log also says why. A reading that failed (`read` false)
// counts as not synchronised, with its own reason. The error comes in microseconds: 250000 is
// logged as 0.250 s.
void TMainForm::ZeigeSystemuhr(bool synchronisiert, const ClockSyncReading& ablesung) {
    UhrL.setToolTip(synchronisiert ? kSystemuhrSynchron : kSystemuhrNichtSynchron);
    if (synchronisiert)
        qCInfo(lcClock, "the system clock is synchronised (maximum error %.3f s)",
               ablesung.maxErrorMicros / 1e6);
    else
        qCWarning(lcClock,
                  "the system clock is not synchronised (%s): the bus gets times that "
                  "may be wrong",
                  ablesung.read ? "maximum error 16 s or more" : "the kernel does not say");
}

TMainForm::~TMainForm() = default;

// Each of the three outputs decides for itself whether the state is worth a change: without an
// announcement nothing is announced, without a status text the panel keeps the one it has, and the
// tooltip is given every state.
void TMainForm::ZeigeVerbindung(const LinkState& zustand) {
    // The announcement first: the panel's new text then raises no event of
    // its own.
    if (const auto ansage = linkAnnouncement_.Follow(zustand))
        Status.AnnouncePanel(0, *ansage);
    if (const auto text = StatusText(zustand))
        Status.SetPanelText(0, *text);
    statusTooltip_.Follow(zustand);
}

// Reads the configuration and has one of three outcomes. Read: the link starts with the file's
// settings. Failed for a lasting reason: it starts with the defaults. Failed for a reason that may
// pass: the link is held and the reading repeated, until it ends in one of the first two or is
// given up.
void TMainForm::FormCreate() {
    move(0, 0);
    // -1 is no hour, minute or second, so no real time equals the last one before a tick has set
    // it.
    LetzteStunde = -1;
    LetzteMinute = -1;
    LetzteSekunde = -1;
    // Has to exist before the first attempt, as LeseKonfiguration loads into it without asking.
    IniListe = std::make_unique<TStringList>();
    if (VersucheKonfiguration() || !KonfigurationVoruebergehendFehlt()) {
        KonfigurationBekannt(konfigurationsFehler_ == std::nullopt);
        return;
    }
    // Not the defaults yet: in their mode the clock would broadcast, where
    // the file may name a server. A timer rather than a wait here, so that
    // the window and its time are there meanwhile; the link's connect timer
    // is held until the settings are known.
    qCWarning(lcConfig,
              "%s cannot be read (%s), which may pass: read again for up to %lld s before the "
              "bus link starts",
              qPrintable(KonfigurationsPfad()), konfigurationsFehler_->Reason().c_str(),
              static_cast<long long>(ConfigurationRetry::kFor.count() / 1000));
    ConnectTimer.SetEnabled(false);
    // True means "no further attempt", not "read". If the file is busy at first and then deleted,
    // the cause turns from Passing to Missing: the attempt counts as done, and the defaults apply.
    konfigurationsWiederholung_.Attempt = [this] {
        return VersucheKonfiguration() || !KonfigurationVoruebergehendFehlt();
    };
    // Where the time ran out (`erledigt` false) the connect timer stays off, so the link is never
    // started.
    konfigurationsWiederholung_.OnEnd = [this](bool erledigt, std::chrono::milliseconds gewartet) {
        if (!erledigt) {
            KonfigurationAufgegeben(gewartet);
            return;
        }
        // An attempt that is done may still have failed for a lasting reason, so the stored error
        // decides, not `erledigt`.
        const bool gelesen = konfigurationsFehler_ == std::nullopt;
        if (gelesen)
            qCInfo(lcConfig, "%s read again after %lld ms", qPrintable(KonfigurationsPfad()),
                   static_cast<long long>(gewartet.count()));
        // Released before KonfigurationBekannt, which tells the link to start: the timer is then
        // no longer held when the link may need it.
        ConnectTimer.SetEnabled(true);
        KonfigurationBekannt(gelesen);
    };
    konfigurationsWiederholung_.Start();
}

// Writes straight into the link's own settings, which the window only refers to. Afterwards
// konfigurationsFehler_ is empty exactly when the file was read; the callers rely on that to tell
// the outcomes apart.
bool TMainForm::VersucheKonfiguration() {
    // Each attempt from the defaults: an earlier one that ran out of memory
    // may have left some lines' settings behind.
    ZeilenLaenge = 0;
    ZLVBusServer = kZLVBusServerVorgabe;
    ZLVBusPort = kZLVBusPortVorgabe;
    ZLVBusModus = kZLVBusModusVorgabe;
    ZNSucheNetzkarten.clear();
    konfigurationsFehler_.reset();
    // A missing, unreadable or odd file leaves the defaults in place; the
    // log says why.
    try {
        LeseKonfiguration();
        return true;
    } catch (const EFOpenError& fehler) {
        // Thrown with its own cause, which is kept as it is: it decides whether the reading is
        // repeated.
        konfigurationsFehler_ = fehler;
    } catch (const std::bad_alloc& fehler) {
        // Has to stand before the handler for std::exception, from which std::bad_alloc derives:
        // caught there, a shortage of memory would count as Unreadable and the defaults would
        // apply at once, without another attempt.
        konfigurationsFehler_ =
            EFOpenError(fehler.what(), EFOpenError::Cause::Passing, fehler.what());
    } catch (const std::exception& fehler) {
        // What is not known to pass is not tried again: Unreadable leads to the defaults.
        konfigurationsFehler_ =
            EFOpenError(fehler.what(), EFOpenError::Cause::Unreadable, fehler.what());
    } catch (...) {
        konfigurationsFehler_ =
            EFOpenError("unknown error", EFOpenError::Cause::Unreadable, "unknown error");
    }
    return false;
}

bool TMainForm::KonfigurationVoruebergehendFehlt() const {
    return konfigurationsFehler_ && konfigurationsFehler_->Why() == EFOpenError::Cause::Passing;
}

// The settings are logged before the link starts, so that the log names them ahead of what the
// link does with them. `gelesen` false means that the defaults are in effect.
void TMainForm::KonfigurationBekannt(bool gelesen) {
    ProtokolliereEinstellungen(gelesen);
    statusTooltip_.SetConfiguration(KonfigurationsHinweis(gelesen));
    // Hands nothing over, since the settings already lie in the link; it only says that they are
    // final.
    Bus.EinstellungenGelesen();
}

// Unlike KonfigurationBekannt, this never calls EinstellungenGelesen. An error is sure to be
// stored here: the repetition begins only after a failed reading, and every attempt that asks for
// another leaves one behind.
void TMainForm::KonfigurationAufgegeben(std::chrono::milliseconds gewartet) {
    // Stored first, because the log line written next reads it from the field.
    konfigurationAufgegebenNach_ = gewartet;
    ProtokolliereEinstellungen(false);
    statusTooltip_.SetConfiguration(KonfigurationsHinweis(false));
    if (Application* application = Application::Current())
        application->ShowException(KonfigurationsPfad().toStdString() + " cannot be read (" +
                                   konfigurationsFehler_->Reason() +
                                   "). The clock sends nothing until it is started again.");
}

// A relative name is completed with the current directory, whether the file exists or not, so that
// messages about a missing file can name it in full.
QString TMainForm::KonfigurationsPfad() const {
    return QFileInfo(QString::fromStdString(konfigurationsDatei_)).absoluteFilePath();
}

// Throws when the file cannot be loaded; VersucheKonfiguration turns that into the stored error.
void TMainForm::LeseKonfiguration() {
    const Application* application = Application::Current();
    const std::string argument = application ? application->ParamStr(1) : std::string();
    konfigurationsName_ = argument;
    // Both names are stored before the loading, which may throw: the messages about the failure
    // need them.
    konfigurationsDatei_ = KonfigurationsDateiName(argument);
    konfigurationsLadung_ = LadeKonfiguration(*IniListe, konfigurationsDatei_);
    // Starts from the values in the fields, which VersucheKonfiguration has just set to the
    // defaults, so that a setting the file does not mention keeps its default.
    Konfiguration konfiguration{{ZLVBusServer, ZLVBusPort, ZLVBusModus, ZNSucheNetzkarten}, {}};
    // Taken over on the way out by an error too: what the lines set before it stays set.
    const auto uebernimm = qScopeGuard([&] {
        ZLVBusServer = std::move(konfiguration.werte.server);
        ZLVBusPort = std::move(konfiguration.werte.port);
        ZLVBusModus = konfiguration.werte.modus;
        ZNSucheNetzkarten = std::move(konfiguration.werte.netzkarten);
        konfigurationsBefund_ = std::move(konfiguration.befund);
    });
    // The guard was declared after `konfiguration` and therefore runs before that is destroyed,
    // while its values can still be moved out.
    LiesKonfiguration(*IniListe, konfiguration);
}

// What was asked for and what was read, and every line that says something
// the reading does not take: the defaults still apply, but the operator
// learns why they do.
void TMainForm::ProtokolliereKonfiguration(bool gelesen) const {
    const QString datei = KonfigurationsPfad();
    constexpr std::string_view kEndung = ".ini";
    // True only where the name was given with its ending and used unchanged: "test.ini" for the
    // file "test.ini", but not "test" for the same file.
    const bool alsBenannt =
        EndetAufIni(konfigurationsName_) && konfigurationsDatei_ == konfigurationsName_;
    const std::string fehlende = FehlendeGenannteDatei();
    if (!fehlende.empty())
        qCWarning(lcConfig, "%s, named on the command line, is missing or not a file",
                  fehlende.c_str());
    // Without a file the defaults are what the operator chose; a file that
    // is there and cannot be read was meant to say something else, and
    // the default mode broadcasts.
    const EFOpenError::Cause ursache =
        konfigurationsFehler_ ? konfigurationsFehler_->Why() : EFOpenError::Cause::Missing;
    if (gelesen)
        qCInfo(lcConfig, "configuration read from %s", qPrintable(datei));
    else if (ursache == EFOpenError::Cause::Missing)
        qCInfo(lcConfig, "no configuration read (%s is missing): the defaults apply",
               qPrintable(datei));
    else if (ursache == EFOpenError::Cause::TooLarge)
        qCWarning(lcConfig,
                  "%s is larger than %zu bytes, the most a configuration may hold, and is not "
                  "read: the defaults apply; mode UDP, the default, follows",
                  qPrintable(datei), kKonfigurationGroesste);
    else if (ursache == EFOpenError::Cause::Passing)
        qCWarning(lcConfig,
                  "%s still cannot be read after %lld ms (%s): the clock sends nothing until it "
                  "is started again",
                  qPrintable(datei), static_cast<long long>(konfigurationAufgegebenNach_.count()),
                  konfigurationsFehler_->Reason().c_str());
    else
        qCWarning(lcConfig,
                  "%s cannot be read (%s): the defaults apply; mode UDP, the default, "
                  "follows",
                  qPrintable(datei), konfigurationsFehler_->Reason().c_str());
    // The hint shows the shorter name by cutting off the four characters of the ending: "test.ini"
    // becomes "test". `alsBenannt` makes sure that the ending is there to be cut.
    if (gelesen && alsBenannt)
        qCInfo(lcConfig,
               "%s is read as named, with its \".ini\": the clock adds the ending itself, so "
               "\"velmora %s\" names it too",
               qPrintable(datei),
               konfigurationsName_.substr(0, konfigurationsName_.size() - kEndung.size()).c_str());
    if (gelesen && konfigurationsLadung_.skippedUtf8ByteOrderMark)
        qCInfo(lcConfig,
               "%s begins with a UTF-8 byte-order mark, as editors on Windows save it: "
               "skipped, so that its first line counts",
               qPrintable(datei));
    // A writer that never let go is asked about first, since there was a wait in that case too and
    // the second message would wrongly say that it was done.
    if (gelesen && konfigurationsLadung_.writerStillHeld)
        qCWarning(lcConfig,
                  "%s was still held for writing by another process after %lld ms: read as it "
                  "stood, perhaps half written",
                  qPrintable(datei),
                  static_cast<long long>(konfigurationsLadung_.waitedForWriter.count()));
    else if (gelesen && konfigurationsLadung_.waitedForWriter.count() > 0)
        qCInfo(lcConfig,
               "%s was being written by another process: read after %lld ms, when it "
               "was done",
               qPrintable(datei),
               static_cast<long long>(konfigurationsLadung_.waitedForWriter.count()));
    if (!gelesen) {
        // After a Passing failure the link does not start, so there is no mode to explain.
        if (!fehlende.empty() && ursache != EFOpenError::Cause::Passing)
            qCWarning(lcConfig, "mode UDP, as without a configuration, because %s was missing",
                      fehlende.c_str());
        return;
    }
    for (const KonfigurationsBefund::Hinweis& hinweis : konfigurationsBefund_.hinweise)
        qCWarning(lcConfig, "%s:%d: %s", qPrintable(datei), hinweis.zeile, hinweis.warum.c_str());
    if (konfigurationsBefund_.weitere > 0)
        qCWarning(lcConfig, "%s: %d more lines not understood, not named one by one",
                  qPrintable(datei), konfigurationsBefund_.weitere);
    // Not an error of reading: the file was loaded, but none of its lines counted, an empty file
    // included.
    if (konfigurationsBefund_.verstanden == 0)
        qCWarning(lcConfig,
                  "%s sets nothing: a line that counts reads \"<ZLV-BUS> MODUS: NEU\" and the "
                  "like; the defaults apply",
                  qPrintable(datei));
    // Another file was read instead of the one named, and it sets no mode, so the default mode
    // goes back to the missing file.
    if (!fehlende.empty() && !konfigurationsBefund_.modusGesetzt)
        qCWarning(lcConfig, "mode UDP, as without a configuration, because %s was missing",
                  fehlende.c_str());
}

// Compares names only and does not look at the disk. With the argument "test" and "test.ini"
// chosen the result is empty; with any other file chosen it is the absolute name of "test.ini". An
// argument "test.ini" is met by "test.ini" and by "test.ini.ini".
std::string TMainForm::FehlendeGenannteDatei() const {
    if (konfigurationsName_.empty())
        return {};
    const bool mitEndung = EndetAufIni(konfigurationsName_);
    if (konfigurationsDatei_ == konfigurationsName_ + ".ini" ||
        (mitEndung && konfigurationsDatei_ == konfigurationsName_))
        return {};
    // As meant: NAME.ini, or the name itself where it has the ending.
    const std::string gefragt = mitEndung ? konfigurationsName_ : konfigurationsName_ + ".ini";
    return QFileInfo(QString::fromStdString(gefragt)).absoluteFilePath().toStdString();
}

std::string TMainForm::KonfigurationsHinweis(bool gelesen) const {
    // A line of the status line's tooltip, in the desktop's language where
    // that is loaded.
    const QString datei = KonfigurationsPfad();
    const QString fehlende = QString::fromStdString(FehlendeGenannteDatei());
    // Both names go into one call of arg(), which replaces them in a single pass: a "%2" inside
    // the first path is not taken for a place marker, as it would be with two calls in a row.
    if (gelesen)
        return (fehlende.isEmpty()
                    ? QCoreApplication::translate("StatusTooltip", "configuration: %1").arg(datei)
                    : QCoreApplication::translate(
                          "StatusTooltip",
                          "configuration: %1 (%2, named on the command line, is missing)")
                          .arg(datei, fehlende))
            .toStdString();
    // No stored error counts as Missing. The last branch below, which reads the error's reason, is
    // therefore reached only with an error present.
    const EFOpenError::Cause ursache =
        konfigurationsFehler_ ? konfigurationsFehler_->Why() : EFOpenError::Cause::Missing;
    QString warum;
    if (ursache == EFOpenError::Cause::Missing)
        warum = QCoreApplication::translate("StatusTooltip", "%1 is missing").arg(datei);
    else if (ursache == EFOpenError::Cause::TooLarge)
        warum = QCoreApplication::translate("StatusTooltip", "%1 is larger than %2 bytes")
                    .arg(datei, QString::number(kKonfigurationGroesste));
    else
        warum = QCoreApplication::translate("StatusTooltip", "%1 cannot be read (%2)")
                    .arg(datei, QString::fromStdString(konfigurationsFehler_->Reason()));
    // Wraps the reason found so far, so that both files are named: "A, named on the command line,
    // is missing, and B is missing".
    if (!fehlende.isEmpty())
        warum = QCoreApplication::translate("StatusTooltip",
                                            "%1, named on the command line, is missing, and %2")
                    .arg(fehlende, warum);
    if (ursache == EFOpenError::Cause::Passing)
        return QCoreApplication::translate(
                   "StatusTooltip",
                   "configuration: none, %1: the clock sends nothing until it is started again")
            .arg(warum)
            .toStdString();
    return QCoreApplication::translate("StatusTooltip",
                                       "configuration: none, %1: the defaults apply")
        .arg(warum)
        .toStdString();
}

// Logs the configuration first, then the time zone, then the mode in effect. It runs once the
// outcome is settled, not for each attempt.
void TMainForm::ProtokolliereEinstellungen(bool gelesen) const {
    ProtokolliereKonfiguration(gelesen);
    if (Zeitzone.FromEnvironment())
        qCInfo(lcClock, "time zone %s, from TZ: %s is not followed",
               DescribeLocalTimeZone().c_str(), TimeZoneWatch::kZoneFile);
    else
        qCInfo(lcClock, "time zone %s, followed as it changes", DescribeLocalTimeZone().c_str());
    // The library took UTC for it, silently; a zone file that comes later is read.
    if (const auto& fault = Zeitzone.Fault())
        qCWarning(lcClock, "%s: the time zone is UTC until it can be read",
                  ZoneFileFaultText(*fault).c_str());
    // Given up on: the link never starts, so no mode is in effect.
    if (KonfigurationVoruebergehendFehlt())
        return;
    // The mode is the index into the table of words, so a new mode needs its word at the same
    // position.
    const char* modus = kZLVBusModusWorte[ZLVBusModus];
    // Asked before the mode, because an empty server switches off every mode, UDP with its probe
    // included. A server of nothing but blanks counts as empty.
    if (Trim(ZLVBusServer).empty())
        qCInfo(lcConfig, "mode %s, SERVER empty: the clock connects to nothing", modus);
    else if (ZLVBusModus == zmUdp && ZNSucheNetzkarten.empty())
        qCInfo(lcConfig, "mode UDP: the server is found by a probe to UDP port %s",
               kZNServerSuchePort);
    else if (ZLVBusModus == zmUdp)
        qCInfo(lcConfig,
               "mode UDP: the server is found by a probe to UDP port %s, on the cards "
               "named by NETZKARTEN only: %s",
               kZNServerSuchePort, Joined(ZNSucheNetzkarten).c_str());
    else
        qCInfo(lcConfig, "mode %s, server %s, port %s", modus, ZLVBusServer.c_str(),
               ZLVBusPort.c_str());
}

void TMainForm::FormClose() {
    // The list an attempt would load into goes now.
    konfigurationsWiederholung_.Stop();
    // From here on no reading may run until FormCreate makes a new list, since LeseKonfiguration
    // would dereference an empty pointer.
    IniListe.reset();
}

void TMainForm::SetzeUhrPlatz() {
    UhrL.move(UhrPlatz(size(), UhrL.size(), uhrSchriftDesLayouts_));
}

// The label is outside the layout, so nothing but this call keeps it in place when the size
// changes.
void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    SetzeUhrPlatz();
}

// Closing is never refused. The repetition is stopped first, so that it does not start the link or
// open a box for a window that was closed.
void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}
