// SPDX-License-Identifier: MIT
#include "app/AppLog.h"
#include "app/MainForm.h"
#include "platform/Application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    "when NAME is given and that file exists, otherwise from Quelt.ini there; without\n"
    "either, the defaults apply. Lines of the file:\n"
    "  <ZLV-BUS> SERVER: address or host name   (default 127.0.0.1)\n"
    "  <ZLV-BUS> IPPORT: port number or service  (default 50099)\n"
    "  <ZLV-BUS> MODUS:  UDP, NEU or ALT         (default UDP)\n"
    "\n"
    "Modes:\n"
    "  UDP  finds the server by a broadcast probe to UDP port 57111; text telegrams\n"
    "  NEU  connects to SERVER:IPPORT; text telegrams ending in CR LF\n"
    "  ALT  connects to SERVER:IPPORT; telegrams of 20 characters\n"
    "\n"
    "The log goes to standard error; QT_LOGGING_RULES=\"velmora.*=false\" silences it.\n"
    "Without a display: QT_QPA_PLATFORM=offscreen velmora\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "More in the manual: man velmora\n";

// Answers --help and --version, which need no window; any other argument is
// the configuration's name. True when the program is done.
bool AnswerInformationOption(int argc, char* argv[]) {
    if (argc < 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("velmora %s\n", VELMORA_VERSION);
        return true;
    }
    return false;
}

// Under systemd the journal stamps every line itself.
void SetLogFormat() {
    const QString line = "%{if-warning}warning: %{endif}%{if-critical}error: %{endif}"
                         "%{if-category}%{category}: %{endif}%{message}";
    qSetMessagePattern(qEnvironmentVariableIsSet("JOURNAL_STREAM")
                           ? line
                           : "%{time yyyy-MM-dd hh:mm:ss.zzz} " + line);
}

} // namespace

int main(int argc, char* argv[]) {
    if (AnswerInformationOption(argc, argv))
        return EXIT_SUCCESS;
    SetLogFormat();
    // The arguments as given, before Qt takes out the options it knows.
    std::vector<std::string> arguments(argv, argv + argc);
    QApplication qtApplication(argc, argv);
    Application application(std::move(arguments));
    application.SetTitle(kTitel);
    qCInfo(lcConfig, "velmora %s starting", VELMORA_VERSION);

    TMainForm MainForm;
    application.SetMainWindow(&MainForm);
    application.Run();
    return 0;
}
