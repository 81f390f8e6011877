// SPDX-License-Identifier: MIT
#include "app/AppLog.h"
#include "app/LogFormat.h"
#include "app/MainForm.h"
#include "app/OneClock.h"
#include "app/StackLimit.h"
#include "app/Translation.h"
#include "bus/DiscoveryReply.h"
#include "platform/time/ZoneVariable.h"
#include "platform/window/Application.h"
#include "platform/window/DisplayGuard.h"
#include "platform/window/ForeignDestroyWatch.h"
#include "platform/window/SingleInstance.h"
#include "platform/window/StandardStreams.h"
#include "platform/window/TerminationSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QScopeGuard>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTitel = "Velmora";

constexpr const char* kUsage =
    "Usage: velmora [NAME]\n"
    "\n"
    "A desktop clock that sends the local time to the ZLV bus server every second.\n"
    "\n"
    "The bus settings are read once, at start, from NAME.ini in the current directory\n"
    "when NAME is given and that file exists (or from NAME itself when it ends in .ini\n"
    "and NAME.ini is missing), otherwise from Quelt.ini there; without any of them,\n"
    "the defaults apply. Lines of the file:\n"
    "  <ZLV-BUS> SERVER: address or host name   (default %s)\n"
    "  <ZLV-BUS> IPPORT: port number or service  (default %s)\n"
    "  <ZLV-BUS> MODUS:  UDP, NEU or ALT         (default %s)\n"
    "\n"
    "Modes:\n"
    "  UDP  finds the server by a broadcast probe to UDP port %s; text telegrams\n"
    "  NEU  connects to SERVER:IPPORT; text telegrams ending in CR LF\n"
    "  ALT  connects to SERVER:IPPORT; telegrams of 20 characters\n"
    "\n"
    "The log goes to standard error; QT_LOGGING_RULES=\"velmora.*=false\" silences it.\n"
    "Without a display: QT_QPA_PLATFORM=offscreen velmora\n"
    "\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "\n"
    "More in the manual: man velmora\n";

// Answers --help, -h and --version, wherever they stand, before Qt is
// started: they need no window and no display. True when the program is
// done.
bool AnswerInformationOption(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(kUsage, kZLVBusServerVorgabe, kZLVBusPortVorgabe,
                        kZLVBusModusWorte[kZLVBusModusVorgabe], kZNServerSuchePort);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmora %s\n", VELMORA_VERSION);
            return true;
        }
    }
    return false;
}

constexpr const char* kOhneAnzeige =
    "no display: set DISPLAY or WAYLAND_DISPLAY, or use QT_QPA_PLATFORM=offscreen\n";

bool Gesetzt(const char* name) {
    const char* wert = std::getenv(name);
    return wert != nullptr && *wert != '\0';
}

// Whether a display or a platform for Qt is named: without, Qt's default
// platform finds no display and Qt aborts in QApplication's constructor,
// advising a reinstall. Qt takes "-platform" with one dash or two.
bool AnzeigeGenannt(int argc, char* argv[]) {
    if (Gesetzt("DISPLAY") || Gesetzt("WAYLAND_DISPLAY") || Gesetzt("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

void Schweigen(QtMsgType, const QMessageLogContext&, const QString&) {}

// After Qt has taken out the options it knows (-style, -platform, ...),
// whatever else begins with "-" is a mistake, not a configuration's name.
const char* UnknownOption(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].size() > 1 && arguments[i][0] == '-')
            return arguments[i].c_str();
    }
    return nullptr;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGUSR1:
        return "SIGUSR1";
    }
    return "a signal";
}

} // namespace

int main(int argc, char* argv[]) {
    KeepStandardStreamsSafe();
    // Before anything can go deep, and before any thread.
    if (const std::optional<std::string> tooLow = RaiseStackLimit()) {
        std::fprintf(stderr, "%s\n", tooLow->c_str());
        return 2;
    }
    // Before anything reads the zone: the first log line's time stamp would.
    const std::optional<IgnoredZoneVariable> ignoredZone = DropZoneVariableNamingNoFile();
    if (AnswerInformationOption(argc, argv))
        return EXIT_SUCCESS;
    // Without a display the clock cannot run, but Qt must still take out its
    // own options first, so that a mistyped option is said as one: it takes
    // them on the offscreen platform, which needs no display, with nothing it
    // says written, and the clock ends before any window.
    const bool ohneAnzeige = !AnzeigeGenannt(argc, argv);
    if (ohneAnzeige) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(Schweigen);
    } else {
        InstallLogFormat();
        DisplayGuard::Install("velmora.config", "velmora ends: ", [] { FlushLog(); });
    }
    // Destroyed last, on every way out of main: the log's last lines are
    // written before the program ends, unless standard error takes nothing.
    const auto writeLogOut = qScopeGuard([] { FlushLog(); });
    QApplication qtApplication(argc, argv);
    DisplayGuard::Started();
    // What Qt left of the command line: its own options are gone from it.
    std::vector<std::string> arguments(argv, argv + argc);
    if (const char* option = UnknownOption(arguments)) {
        // Said on the terminal as typed, but never an escape sequence of its own.
        std::fprintf(stderr, "velmora: unknown option '%s'\nTry 'velmora --help'.\n",
                     EchoedForTerminal(QString::fromLocal8Bit(option)).toUtf8().constData());
        return 2;
    }
    if (ohneAnzeige) {
        std::fputs(kOhneAnzeige, stderr);
        return 2;
    }
    Application application(std::move(arguments));
    application.SetTitle(kTitel);
    if (QCoreApplication* qt = QCoreApplication::instance())
        InstallTranslation(*qt);
    qCInfo(lcConfig, "velmora %s starting", VELMORA_VERSION);
    if (ignoredZone)
        qCWarning(lcClock,
                  "TZ \"%s\" ignored: %s is %s, not a zone file; the machine's zone applies",
                  qUtf8Printable(EchoedForTerminal(QString::fromLocal8Bit(ignoredZone->value))),
                  qUtf8Printable(EchoedForTerminal(QString::fromLocal8Bit(ignoredZone->file))),
                  ignoredZone->kind.c_str());
    // Before the window: a second clock of this configuration makes no connection.
    SingleInstance oneClock(OneClockKey(application.ParamStr(1)));
    if (!oneClock.Claim()) {
        qCInfo(lcConfig, "velmora ends: a clock with this configuration runs already on this "
                         "display; its window was asked to come to the front");
        return 0;
    }

    std::string cause = "the window was closed";
    TerminationSignals endSignals;
    endSignals.OnSignal = [&](int signal) {
        if (!application.Terminated()) {
            cause = std::string(SignalName(signal)) + " received";
            application.Terminate();
        }
        // An open message box holds a loop of its own, which must end first.
        for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr;) {
            if (!modal->close())
                break;
            QWidget* next = QApplication::activeModalWidget();
            modal = next != modal ? next : nullptr;
        }
    };

    TMainForm MainForm;
    application.SetMainWindow(&MainForm);
    // Another X client may destroy the window: the clock would go on unseen.
    ForeignDestroyWatch windowGone(MainForm);
    windowGone.OnDestroyed = [&] {
        if (!application.Terminated()) {
            cause = "the window was destroyed by another program";
            application.Terminate();
        }
    };
    oneClock.OnRaiseRequest = [&](const std::string& token) {
        qCInfo(lcConfig, "another start with this configuration: the window comes to the front");
        application.BringMainWindowToFront(token);
    };
    application.Run();
    qCInfo(lcConfig, "velmora ends: %s", cause.c_str());
    return 0;
}
