// SPDX-License-Identifier: MIT
// zlvbus-monitor: plays the bus server for one clock on this machine and
// shows every telegram as it arrives, with how late it came.

#include "app/LogFormat.h"
#include "platform/time/ZoneVariable.h"
#include "tools/monitor/Monitor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Flushes after each line because stdout is block-buffered when it goes to a pipe or a file;
// without that, a telegram would show up there only once the buffer filled. Monitor gets this
// function as its output, and the closing summary goes through it too.
void PrintLine(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Ends the process at once with status 2, while a stop by signal or by --count ends with 0. Since
// it never returns, callers need no else branch and may rely on the checked value afterwards.
// std::exit does not destroy the caller's local objects.
[[noreturn]] void Fail(const QString& text) {
    std::fprintf(stderr, "zlvbus-monitor: %s\n", qPrintable(text));
    std::exit(2);
}

// An argument as a message repeats it: never an escape sequence for the
// terminal, never a page.
QString Quoted(const QString& argument) {
    return "'" + EchoedForTerminal(argument) + "'";
}

// The parser's complaint, with what it repeats of the command line
// escaped. Unknown options are named as the parser names them.
QString ParseError(const QCommandLineParser& parser) {
    const QString error = parser.errorText();
    const QStringList unknown = parser.unknownOptionNames();
    // Relies on the wording of Qt's message. Should the wording differ, the whole message is still
    // escaped and returned, so only the form of the text changes.
    if (!error.startsWith("Unknown option"))
        return EchoedForTerminal(error);
    if (unknown.size() == 1)
        return "Unknown option " + Quoted(unknown.first()) + ".";
    return "Unknown options: " + EchoedForTerminal(unknown.join(", ")) + ".";
}

// Returns only with options that passed every check here; a bad command line, --help and --version
// all end the process inside this function. It needs the application object for the arguments, and
// the version set beforehand for --version.
Monitor::Options ParseOptions(const QCoreApplication& application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays the ZLV bus server for one clock: listens for its TCP connection, prints each\n"
        "telegram with its receive time, its kind and, for a clock telegram, how many\n"
        "milliseconds after the start of its second it arrived. Marks clock telegrams that\n"
        "came early, more than a second late, repeated a second, skipped seconds or went\n"
        "back. Listens on this machine's loopback unless --listen names another address.\n"
        "While a clock is connected, another connection is closed at once and printed; one\n"
        "that has brought nothing for 3 s gives way to the next, and one without a clock\n"
        "telegram 3 s after its accept is closed. Ctrl-C or SIGTERM prints a summary and\n"
        "exits 0. A clock in its default mode UDP finds the monitor only with --announce.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port({"p", "port"}, "TCP port to listen on (default 50099; 0: any).",
                                  "port", "50099");
    const QCommandLineOption mode({"m", "mode"},
                                  "Dialect: neu or udp (lines ending in CR LF, as the clock sends "
                                  "in modes NEU and UDP) or alt (20-character records). Default "
                                  "neu.",
                                  "mode", "neu");
    const QCommandLineOption announce(
        {"a", "announce"},
        "Answer discovery probes \"ZNSERVER?\" on UDP port " +
            QString::number(kZNServerSuchePortNummer) +
            " with \"ZNSERVERPORT:\" and the "
            "TCP port. Any clock that searches and can reach the address listened on will then "
            "connect here: on loopback, only probes from this machine are answered.");
    const QCommandLineOption count({"c", "count"},
                                   "Stop after this many clock telegrams, with the summary.", "n");
    const QCommandLineOption listen(
        {"l", "listen"},
        "Address to listen on (default 127.0.0.1: this machine only; 0.0.0.0 for every IPv4 "
        "address, where any host on the network can connect).",
        "address", "127.0.0.1");
    parser.addOptions({port, mode, announce, count, listen});
    // parse() only reports failure, whereas process() would print Qt's own message unescaped and
    // exit. The price is that --help and --version have to be handled by hand below. An unknown
    // option beside --help gives the error, not the help.
    if (!parser.parse(application.arguments()))
        Fail(ParseError(parser) + " See --help.");
    // showHelp() and showVersion() exit the process themselves, so nothing below runs after them.
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        Fail("Unexpected argument " + Quoted(parser.positionalArguments().first()) +
             ". See --help.");

    Monitor::Options options;
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    // The range is checked before the cast to quint16: 65536 would otherwise wrap to 0, which
    // means any port. Text that is no number, a negative one included, clears ok.
    if (!ok || portNumber > 65535)
        Fail("--port wants a number from 0 to 65535, not " + Quoted(parser.value(port)));
    options.port = static_cast<quint16>(portNumber);
    // Case does not matter, so "ALT" works as "alt" does. For neu and udp nothing is assigned:
    // both rely on the default dialect of Monitor::Options.
    const QString dialect = parser.value(mode).toLower();
    if (dialect == "alt")
        options.dialect = Dialect::Alt;
    else if (dialect != "neu" && dialect != "udp")
        Fail("--mode wants neu, udp or alt, not " + Quoted(parser.value(mode)));
    options.announce = parser.isSet(announce);
    // Without --count the default of Monitor::Options stays. 0, negative numbers and numbers too
    // big for an int are refused.
    if (parser.isSet(count)) {
        options.count = parser.value(count).toInt(&ok);
        if (!ok || options.count < 1)
            Fail("--count wants a number of at least 1, not " + Quoted(parser.value(count)));
    }
    // Takes literal addresses only and looks up no names, so "localhost" is refused.
    if (!options.address.setAddress(parser.value(listen)))
        Fail("--listen wants an IP address, not " + Quoted(parser.value(listen)));
    return options;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything reads the zone: a TZ naming a FIFO would hold the
    // monitor at its first receive time.
    if (const auto ignored = DropZoneVariableNamingNoFile())
        std::fprintf(stderr, "zlvbus-monitor: TZ ignored: %s is %s, not a zone file\n",
                     qUtf8Printable(EchoedForTerminal(QString::fromLocal8Bit(ignored->file))),
                     ignored->kind.c_str());
    // Ctrl-C and SIGTERM arrive as readable data on a descriptor that the
    // event loop watches, so the summary is printed from ordinary code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A signal must be blocked to be read from a signalfd; unblocked, SIGINT or SIGTERM would kill
    // the process with no summary. Blocking comes before the application object exists, so that
    // any thread started later inherits the mask.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // SFD_NONBLOCK lets the read loop below end when no signal is left, instead of hanging the
    // event loop.
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopFd < 0)
        Fail("signalfd failed");

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("zlvbus-monitor");
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    const Monitor::Options options = ParseOptions(application);

    Monitor monitor(options, PrintLine);
    // Shared by both ways to stop, the count and the signals. exit(0) only asks the running event
    // loop to return, so the rest of main still unwinds normally, and 0 becomes the result of
    // exec().
    const auto finish = [&] {
        monitor.PrintCounts();
        PrintLine(monitor.SummaryText());
        QCoreApplication::exit(0);
    };
    monitor.onCountReached = finish;
    QSocketNotifier stop(stopFd, QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        // Empties the descriptor, because the notifier fires again as long as data remains. If
        // SIGINT and SIGTERM are both pending, both are read here and the summary is printed once
        // for the two.
        while (read(stopFd, &info, sizeof info) == sizeof info) {
        }
        finish();
    });

    QString error;
    // Comes after the callback and the notifier are in place, so that neither is missing once the
    // event loop runs. A failed start ends with status 2 and the text left in error.
    if (!monitor.Start(error))
        Fail(error);
    return application.exec();
}
