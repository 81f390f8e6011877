// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/VirtualDisplay.h"

#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Runs the built program as a separate process and judges it from outside: by exit status, by what
// it prints and logs to standard error, and by the telegrams that reach a bus server held by the
// test. A test usually writes an ini file into a scratch directory, starts the program there,
// polls until a telegram or log line shows the state it needs, then ends the program and checks
// the log. The server must listen before the ini file is written, because its port goes into the
// file. Data slots supply the rows for the test slot of the same name.
QByteArray NeuIni(quint16 port) {
    return "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " + QByteArray::number(port) +
           "\r\n<ZLV-BUS> MODUS: NEU\r\n";
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void informationOptions_data();
    void informationOptions();
    void unknownOptionEndsBeforeAnyWindow();
    void withoutADisplay_data();
    void withoutADisplay();
    void qtOptionsAreNotTheConfigurationName_data();
    void qtOptionsAreNotTheConfigurationName();
    void logTellsWhenTheLinkWentAndCameBack();
    void journalGetsPriorities_data();
    void journalGetsPriorities();
    void configurationLogSaysWhatWasAskedAndRead_data();
    void configurationLogSaysWhatWasAskedAndRead();
    void configurationsFromWindowsAreReadAsMeant_data();
    void configurationsFromWindowsAreReadAsMeant();
    void loggingRulesSilenceTheLog();
    void zoneVariableNamingNoFileIsIgnored_data();
    void zoneVariableNamingNoFileIsIgnored();
    void stackLimitBelowTheNeed_data();
    void stackLimitBelowTheNeed();
};

// Runs before the other slots, and a failure here keeps them from running. Several of them give up
// a loopback port and take the same one again, or count on a port being closed.
void ProgramTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

// Answered without a window: with no display to open one on, the program
// would fail if it tried.
void ProgramTest::informationOptions_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("printed");
    // The texts are fragments looked for one by one in the output, so their order and the wording
    // between them may change without failing the row.
    QTest::newRow("--help") << "--help" << QStringList{"Usage: velmora [NAME]",
                                                       "NAME.ini",
                                                       "Quelt.ini",
                                                       "UDP",
                                                       "NEU",
                                                       "ALT",
                                                       "man velmora"};
    QTest::newRow("-h") << "-h" << QStringList{"Usage: velmora [NAME]", "man velmora"};
    // The version macro is a string literal joined at compile time. The newline after it pins the
    // end: if the version were 1.2, a program printing 1.2.3 would not match.
    QTest::newRow("--version") << "--version" << QStringList{"velmora " VELMORA_VERSION "\n"};
}

void ProgramTest::informationOptions() {
    QFETCH(QString, option);
    QFETCH(QStringList, printed);
    ScratchDirectory scratch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Names the X11 plugin outright, so that a platform set in the tester's own environment, such
    // as offscreen, cannot let a window open unnoticed.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    ProgramUnderTest program(VELMORA_PROGRAM, {option}, scratch.Path("."), environment);
    // The exit code below has a meaning only once the process has ended, so the wait comes first.
    QVERIFY(program.Finished(5000));
    QCOMPARE(program.process.exitCode(), 0);
    const QString output = QString::fromUtf8(program.output);
    for (const QString& text : printed)
        QVERIFY2(output.contains(text), qPrintable(output));
}

// A mistyped option is said as one, with the usual exit status, and never
// taken for a configuration's name.
void ProgramTest::unknownOptionEndsBeforeAnyWindow() {
    ScratchDirectory scratch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Here a window could open. A program that took "-x" for a name would go on running, and the
    // wait for its end would time out.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    ProgramUnderTest program(VELMORA_PROGRAM, {"-x"}, scratch.Path("."), environment);
    QVERIFY(program.Finished(5000));
    QCOMPARE(program.process.exitCode(), 2);
    QVERIFY2(program.errors.contains("velmora: unknown option '-x'"), program.errors.constData());
    // The start line logged on a normal run begins with this text, so its absence shows that the
    // option was refused before the program got that far.
    QVERIFY2(!program.errors.contains("velmora.config: velmora"), program.errors.constData());
}

// Without a display, and without a platform named for Qt, the clock says so
// in one line and ends with the usual status, before Qt would abort; an
// unknown option is said as one, with or without a display.
void ProgramTest::withoutADisplay_data() {
    const QByteArray noDisplay =
        "no display: set DISPLAY or WAYLAND_DISPLAY, or use QT_QPA_PLATFORM=offscreen\n";
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said"); // the whole of standard error
    QTest::newRow("plain start") << QStringList{} << noDisplay;
    QTest::newRow("a configuration's name") << QStringList{"neu"} << noDisplay;
    QTest::newRow("Qt's own option") << QStringList{"-style", "fusion"} << noDisplay;
    QTest::newRow("unknown option")
        << QStringList{"--bogus"}
        << QByteArray("velmora: unknown option '--bogus'\nTry 'velmora --help'.\n");
    // What the option holds that a terminal would act on is said escaped,
    // and a long one is cut, with the count of the rest.
    const QByteArray tryHelp = "'\nTry 'velmora --help'.\n";
    QTest::newRow("unknown option with ESC")
        << QStringList{"--\x1b]0;owned\x07\x1b[2J"}
        << "velmora: unknown option '--\\x1b]0;owned\\x07\\x1b[2J" + tryHelp;
    QTest::newRow("unknown option with CR LF")
        << QStringList{"-a\r\nvelmora: forged"}
        << "velmora: unknown option '-a\\r\\nvelmora: forged" + tryHelp;
    QTest::newRow("unknown option with a C1 control")
        << QStringList{QString("-\u009b31m")} << "velmora: unknown option '-\\u009b31m" + tryHelp;
    QTest::newRow("unknown option of 10,000 characters")
        << QStringList{"-" + QString(9999, 'x')}
        << "velmora: unknown option '-" + QByteArray(199, 'x') + " ... (9800 more characters cut)" +
               tryHelp;
}

void ProgramTest::withoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    ScratchDirectory scratch;
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    ProgramUnderTest program(VELMORA_PROGRAM, arguments, scratch.Path("."), environment);
    QVERIFY(program.Finished(10000));
    QCOMPARE(program.process.exitCode(), 2);
    QCOMPARE(program.errors, said);
    QCOMPARE(program.output, QByteArray());
}

// Qt's own options are Qt's: the name after them is the configuration's.
void ProgramTest::qtOptionsAreNotTheConfigurationName_data() {
    QTest::addColumn<QStringList>("arguments");
    // Option, value and name: both of the first two must be skipped. Taking either of them for the
    // name would leave neu.ini unread.
    QTest::newRow("-style") << QStringList{"-style", "fusion", "neu"};
    QTest::newRow("-platform") << QStringList{"-platform", "offscreen", "neu"};
}

void ProgramTest::qtOptionsAreNotTheConfigurationName() {
    QFETCH(QStringList, arguments);
    BusServer server;
    QVERIFY(server.Listen());
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("neu.ini", NeuIni(server.Port())));
    ProgramUnderTest clock(VELMORA_PROGRAM, arguments, scratch.Path("."));
    // This port stands in neu.ini and nowhere else, so a log-on arriving here already proves that
    // the right file was read and its mode followed.
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 0), 5000);
    QVERIFY2(clock.errors.contains("velmora.config: configuration read from " +
                                   scratch.Path("neu.ini").toUtf8()),
             clock.errors.constData());
}

// The operator's story of one evening: what the clock started with, when it
// connected, when and why it lost the server, and when it was back.
void ProgramTest::logTellsWhenTheLinkWentAndCameBack() {
    BusServer server;
    QVERIFY(server.Listen());
    // Kept in a variable because the second server must listen on the same port: the running clock
    // knows no other.
    const quint16 port = server.Port();
    const QByteArray endpoint = "127.0.0.1:" + QByteArray::number(port);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("neu.ini", NeuIni(port)));
    ProgramUnderTest clock(VELMORA_PROGRAM, {"neu"}, scratch.Path("."));

    // The newline tells the first connection from a later one, whose line goes on with "after" and
    // more text.
    QTRY_VERIFY_WITH_TIMEOUT(clock.errors.contains("connected to " + endpoint + "\n"), 5000);
    // No waiting from here on: these lines are logged before the connection is made, so they are
    // present once it is reported.
    QVERIFY(clock.errors.contains("velmora.config: velmora " VELMORA_VERSION " starting"));
    QVERIFY(clock.errors.contains("velmora.config: configuration read from " +
                                  scratch.Path("neu.ini").toUtf8()));
    QVERIFY(clock.errors.contains("velmora.config: mode NEU, server 127.0.0.1, port " +
                                  QByteArray::number(port)));

    server.Stop();
    // Closed in order, or reset when it went with data unread.
    QTRY_VERIFY(
        clock.errors.contains("velmora.bus: connection to " + endpoint + " closed by the server") ||
        clock.errors.contains("velmora.bus: connection to " + endpoint + " lost: 10054"));
    // Waits until an attempt has been refused before the server returns. Otherwise the new server
    // could be listening before the clock had tried in vain, and the outage would leave no such
    // line.
    QTRY_VERIFY_WITH_TIMEOUT(clock.errors.contains("failed with 10061 (Connection refused)"), 3000);
    BusServer again;
    QVERIFY(again.Listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(clock.errors.contains("connected to " + endpoint + " after "), 3000);
    // Sends SIGTERM. Exit status 0 and the closing line below show that the program handles the
    // signal and ends in its own way.
    clock.process.terminate();
    QVERIFY(clock.Finished(5000));
    QCOMPARE(clock.process.exitCode(), 0);
    QVERIFY2(clock.errors.contains("velmora.config: velmora ends: SIGTERM received\n"),
             clock.errors.constData());
    // Every line carries the local time in ISO 8601, with its offset from UTC.
    const QRegularExpression stamp(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (warning: |error: )?velmora\.)");
    // Pieces without a category of the program are passed over, among them the empty one after the
    // last newline.
    for (const QByteArray& line : clock.errors.split('\n')) {
        if (line.contains("velmora."))
            QVERIFY2(stamp.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }
}

// Under systemd the journal stamps the lines; each begins with its priority
// instead, so that the journal can sort warnings from the rest. That is when
// JOURNAL_STREAM names standard error itself: a terminal started from a
// service of the session inherits the variable, and still gets time stamps.
void ProgramTest::journalGetsPriorities_data() {
    QTest::addColumn<bool>("toTheJournal");
    QTest::newRow("standard error is the journal's stream") << true;
    QTest::newRow("the variable inherited, standard error elsewhere") << false;
}

void ProgramTest::journalGetsPriorities() {
    QFETCH(bool, toTheJournal);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("neu.ini", NeuIni(ClosedPort())));
    const QString logPath = scratch.Path("journal");
    // The file must exist before `stat`, since its device and inode go into the variable. Opening
    // it later as standard error truncates it but keeps the inode.
    QVERIFY(scratch.Write("journal", ""));
    struct stat log {};
    QVERIFY(stat(qPrintable(logPath), &log) == 0);
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    // The variable holds device and inode in decimal, joined by a colon. The second row adds one
    // to the inode: well formed, but naming another file than standard error.
    environment.insert("JOURNAL_STREAM",
                       toTheJournal ? QString("%1:%2").arg(log.st_dev).arg(log.st_ino)
                                    : QString("%1:%2").arg(log.st_dev).arg(log.st_ino + 1));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A bare QProcess, because standard error has to be the very file whose numbers were taken; a
    // pipe would have others.
    QProcess clock;
    clock.setProcessEnvironment(environment);
    clock.setWorkingDirectory(scratch.Path("."));
    clock.setStandardErrorFile(logPath);
    clock.start(VELMORA_PROGRAM, {"neu"});
    QVERIFY(clock.waitForStarted());
    QFile written(logPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // A read moves the position to the end, so a failed look rewinds for the next one. Each look
    // then sees the whole file, and a message written in two parts is still found.
    QTRY_VERIFY_WITH_TIMEOUT(
        written.readAll().contains("failed with 10061") || (written.seek(0), false), 5000);
    clock.terminate();
    QVERIFY(clock.waitForFinished(5000));
    written.seek(0);
    const QByteArray errors = written.readAll();
    // Trimming drops the final newline, which would otherwise yield an empty last line.
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    // The clock's own lines; Qt writes some of its notes straight to
    // standard error, past the log.
    const QRegularExpression start(toTheJournal ? "^<[2-7]>" : "^\\d{4}-\\d\\d-\\d\\dT");
    for (const QByteArray& line : lines) {
        if (line.contains("velmora."))
            QVERIFY2(start.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }
    if (!toTheJournal)
        return;
    // `contains` on the list compares whole lines: the priority stands directly before the
    // category, with no time stamp between them and nothing after the text.
    QVERIFY(lines.contains("<6>velmora.config: velmora " VELMORA_VERSION " starting"));
    QVERIFY(lines.contains("<6>velmora.config: velmora ends: SIGTERM received"));
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QByteArray& line) {
                             // Compares the beginning alone, since the port that follows differs
                             // from run to run. A warning carries both its priority 4 and the
                             // word.
                             return line.startsWith(
                                 "<4>warning: velmora.bus: attempt to 127.0.0.1:");
                         }),
             errors.constData());
}

// Goes through start, loss, reconnection and end with the categories switched off. With no log to
// wait for, progress is read from the telegrams at the two servers.
void ProgramTest::loggingRulesSilenceTheLog() {
    BusServer server;
    QVERIFY(server.Listen());
    ScratchDirectory scratch;
    const quint16 port = server.Port();
    QVERIFY(scratch.Write("neu.ini", NeuIni(port)));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "velmora.*=false");
    ProgramUnderTest clock(VELMORA_PROGRAM, {"neu"}, scratch.Path("."), environment);

    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 1), 5000);
    server.Stop();
    BusServer again;
    QVERIFY(again.Listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(again.Last().startsWith("ID:UHR,Uhr"), 3000);
    clock.process.terminate();
    QVERIFY(clock.process.waitForFinished(5000));
    clock.Finished(0);
    // Checked after the end, when all the occasions for a log line, the closing one included, have
    // passed.
    QVERIFY2(!clock.errors.contains("velmora."), clock.errors.constData());
}

// Each of these leaves the defaults in place, as it always did; the log
// says what was asked for, what was read and what was not understood.
void ProgramTest::configurationLogSaysWhatWasAskedAndRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("warnings"); // after "velmora.config: ", DIR for the directory
    QTest::newRow("named file missing")
        << QStringList{"neu"} << "" << QByteArray()
        << QStringList{"DIR/neu.ini, named on the command line, is missing or not a file",
                       "mode UDP, as without a configuration, because DIR/neu.ini was missing"};
    QTest::newRow("named with its ending, missing")
        << QStringList{"neu.ini"} << "" << QByteArray()
        << QStringList{"DIR/neu.ini, named on the command line, is missing or not a file",
                       "mode UDP, as without a configuration, because DIR/neu.ini was missing"};
    QTest::newRow("mode word in lower case")
        << QStringList{} << "Quelt.ini" << QByteArray("<ZLV-BUS> MODUS: neu\r\n")
        << QStringList{"DIR/Quelt.ini:1: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): "
                       "not taken",
                       "DIR/Quelt.ini sets nothing: a line that counts reads \"<ZLV-BUS> "
                       "MODUS: NEU\" and the like; the defaults apply"};
    QTest::newRow("INI style")
        << QStringList{} << "Quelt.ini" << QByteArray("[ZLV-BUS]\r\nMODUS=NEU\r\n")
        << QStringList{"DIR/Quelt.ini sets nothing: a line that counts reads \"<ZLV-BUS> "
                       "MODUS: NEU\" and the like; the defaults apply"};
    QTest::newRow("larger than 64 KiB")
        << QStringList{} << "Quelt.ini" << QByteArray(65536, '/') + "\r\n<ZLV-BUS> MODUS: NEU\r\n"
        << QStringList{"DIR/Quelt.ini is larger than 65536 bytes, the most a configuration may "
                       "hold, and is not read: the defaults apply; mode UDP, the default, "
                       "follows"};
    QByteArray many;
    QStringList twenty;
    for (int line = 1; line <= 5000; ++line) {
        many += "<X>\r\n";
        if (line <= 20)
            twenty << QString("DIR/Quelt.ini:%1: the section is \"X\", not \"ZLV-BUS\"").arg(line);
    }
    QTest::newRow("thousands of lines not understood")
        << QStringList{} << "Quelt.ini" << many
        << twenty + QStringList{"DIR/Quelt.ini: 4980 more lines not understood, not named one "
                                "by one",
                                "DIR/Quelt.ini sets nothing: a line that counts reads "
                                "\"<ZLV-BUS> MODUS: NEU\" and the like; the defaults apply"};
    QTest::newRow("text that would drive the terminal")
        << QStringList{} << "Quelt.ini"
        << QByteArray("<ZLV-BUS> SERVER: a\x1b]0;owned\x07\x1b[2J\r\n<Z\x1b[31mLV> SERVER: b\r\n")
        << QStringList{"DIR/Quelt.ini:2: the section is \"Z\\x1b[31mLV\", not \"ZLV-BUS\""};
}

void ProgramTest::configurationLogSaysWhatWasAskedAndRead() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, warnings);
    ScratchDirectory scratch;
    if (!file.isEmpty())
        QVERIFY(scratch.Write(file, content));
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    ProgramUnderTest clock(VELMORA_PROGRAM, arguments, scratch.Path("."), environment);
    // Holds for all rows: where the named file is missing, the line found may itself be the
    // warning that begins with "mode UDP".
    QTRY_VERIFY_WITH_TIMEOUT(clock.errors.contains("velmora.config: mode "), 5000);
    clock.process.terminate();
    QVERIFY(clock.Finished(5000));
    // The file x need not exist: the path is worked out from the name alone. It gives the
    // directory as the log writes it, to be replaced by DIR.
    const QString directory = QFileInfo(scratch.Path("x")).absolutePath();
    QStringList said;
    for (const QByteArray& line : clock.errors.split('\n')) {
        // Searched for within the line, because a time stamp comes first. The text is 25
        // characters long, 9 for "warning: " and 16 for the category, hence the 25 skipped below.
        const qsizetype at = line.indexOf("warning: velmora.config: ");
        if (at >= 0)
            said << QString::fromUtf8(line.mid(at + 25)).replace(directory, "DIR");
    }
    // Compares the complete lists, so a warning too many, one missing or a changed order fails as
    // well as a wrong text.
    QCOMPARE(said, warnings);
    QVERIFY2(clock.errors.contains("velmora.config: mode UDP"), clock.errors.constData());
    // Nothing from the file reaches standard error raw that a terminal
    // would act on.
    QVERIFY2(std::none_of(clock.errors.begin(), clock.errors.end(),
                          [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7F; }),
             clock.errors.constData());
}

// Saved by an editor on Windows, with a byte-order mark before its first
// line, or named with its ending as a file manager shows it: the file is read
// as meant, the clock connects to the server it names (not the default
// 127.0.0.1), and the log says how the file was taken.
void ProgramTest::configurationsFromWindowsAreReadAsMeant_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("start"); // before the lines
    QTest::addColumn<QString>("note");     // after "velmora.config: ", DIR for the directory
    QTest::newRow("byte-order mark before SERVER")
        << QStringList{} << "Quelt.ini" << QByteArray("\xEF\xBB\xBF")
        << "DIR/Quelt.ini begins with a UTF-8 byte-order mark, as editors on Windows save it: "
           "skipped, so that its first line counts";
    QTest::newRow("named with its ending")
        << QStringList{"neu.ini"} << "neu.ini" << QByteArray()
        << "DIR/neu.ini is read as named, with its \".ini\": the clock adds the ending itself, "
           "so \"velmora neu\" names it too";
}

void ProgramTest::configurationsFromWindowsAreReadAsMeant() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QByteArray, start);
    QFETCH(QString, note);
    const QHostAddress elsewhere("127.0.0.2");
    BusServer server;
    QVERIFY(server.Listen(elsewhere));
    const QByteArray port = QByteArray::number(server.Port());
    ScratchDirectory scratch;
    QVERIFY(scratch.Write(file, start + "<ZLV-BUS> SERVER: 127.0.0.2\r\n<ZLV-BUS> IPPORT: " + port +
                                    "\r\n<ZLV-BUS> MODUS: NEU\r\n"));
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    ProgramUnderTest clock(VELMORA_PROGRAM, arguments, scratch.Path("."), environment);

    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 0), 10000);
    QTRY_VERIFY(clock.errors.contains("velmora.bus: connected to 127.0.0.2:" + port));
    const QString directory = QFileInfo(scratch.Path("x")).absolutePath();
    QVERIFY2(clock.errors.contains(
                 "velmora.config: " + QString(note).replace("DIR", directory).toUtf8() + "\n"),
             clock.errors.constData());
    QVERIFY2(!clock.errors.contains("warning: velmora.config"), clock.errors.constData());
    QVERIFY2(!clock.errors.contains("no configuration read"), clock.errors.constData());
}

// TZ naming a FIFO would hold the clock at its first look at the zone,
// before its first log line; naming a directory it gives no zone. The clock
// starts on the machine's zone instead and says why in one line; a zone file
// named by TZ is taken as before. PIPE stands for a FIFO of the case's own.
void ProgramTest::zoneVariableNamingNoFileIsIgnored_data() {
    QTest::addColumn<QString>("tz");
    QTest::addColumn<QString>("said"); // after "velmora.clock: "
    QTest::newRow("a FIFO") << "PIPE"
                            << "TZ \"PIPE\" ignored: PIPE is a FIFO, not a zone file; the "
                               "machine's zone applies";
    QTest::newRow("a FIFO after ':'")
        << ":PIPE"
        << "TZ \":PIPE\" ignored: PIPE is a FIFO, not a zone file; the machine's zone "
           "applies";
    QTest::newRow("a directory")
        << ":/usr/share/zoneinfo"
        << "TZ \":/usr/share/zoneinfo\" ignored: /usr/share/zoneinfo is a directory, not a zone "
           "file; the machine's zone applies";
    QTest::newRow("a zone file") << ":/usr/share/zoneinfo/Asia/Tokyo"
                                 << "time zone /usr/share/zoneinfo/Asia/Tokyo (JST, UTC+09:00), "
                                    "from TZ";
}

void ProgramTest::zoneVariableNamingNoFileIsIgnored() {
    QFETCH(QString, tz);
    QFETCH(QString, said);
    ScratchDirectory scratch;
    const QString fifo = scratch.Path("zone\x1b[2J");
    QVERIFY(mkfifo(qPrintable(fifo), 0600) == 0);
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TZ", QString(tz).replace("PIPE", fifo));
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), environment);
    QTRY_VERIFY_WITH_TIMEOUT(clock.errors.contains("velmora.config: mode "), 5000);
    clock.process.terminate();
    QVERIFY(clock.Finished(5000));
    const QByteArray line =
        "velmora.clock: " + QString(said).replace("PIPE", scratch.Path("zone\\x1b[2J")).toUtf8();
    QVERIFY2(clock.errors.contains(line), clock.errors.constData());
    const bool ignored = said.startsWith("TZ ");
    QCOMPARE(clock.errors.contains("warning: " + line), ignored);
    QCOMPARE(clock.errors.count("velmora.clock: TZ "), ignored ? 1 : 0);
    if (ignored)
        QVERIFY2(clock.errors.contains("velmora.clock: time zone ") &&
                     clock.errors.contains(", followed as it changes"),
                 clock.errors.constData());
}

// A stack limit far below the usual (`ulimit -s 80`): the clock raises it
// as far as the hard limit lets it and runs, on an X server, whose event
// thread Qt starts; where the hard limit is too low it ends at once with
// one line and the status of a setting that can never work.
void ProgramTest::stackLimitBelowTheNeed_data() {
    QTest::addColumn<int>("soft");     // KiB
    QTest::addColumn<int>("hard");     // KiB; 0: unlimited
    QTest::addColumn<int>("raisedTo"); // KiB; 0: the clock ends
    QTest::newRow("80 KiB, the hard limit unlimited") << 80 << 0 << 8192;
    QTest::newRow("80 KiB, the hard limit 2 MiB") << 80 << 2048 << 2048;
    QTest::newRow("80 KiB and no more") << 80 << 80 << 0;
    QTest::newRow("512 KiB, the hard limit 900 KiB") << 512 << 900 << 0;
}

void ProgramTest::stackLimitBelowTheNeed() {
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(int, raisedTo);
    ScratchDirectory scratch;
    BusServer server;
    QVERIFY(server.Listen());
    QVERIFY(scratch.Write("Quelt.ini", NeuIni(server.Port())));
    VirtualDisplay display;
    QVERIFY(!display.Name().isEmpty());
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
        environment.remove(name);
    environment.insert("DISPLAY", display.Name());
    environment.insert("XDG_RUNTIME_DIR", scratch.Path("."));
    const rlimit lowered{rlim_t(soft) * 1024, hard == 0 ? RLIM_INFINITY : rlim_t(hard) * 1024};
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), environment,
                           [lowered] { setrlimit(RLIMIT_STACK, &lowered); });
    if (raisedTo == 0) {
        QVERIFY(clock.Finished(5000));
        QCOMPARE(clock.process.exitCode(), 2);
        QCOMPARE(clock.errors, QByteArray("velmora ends: the stack limit of ") +
                                   QByteArray::number(hard) +
                                   " KiB is below the 1024 KiB the clock needs\n");
        QCOMPARE(server.Accepted(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().count("\r\n") >= 3, 5000);
    // The limit the clock runs under, as the kernel has it.
    QFile limits(QString("/proc/%1/limits").arg(clock.process.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray table = limits.readAll();
    const qsizetype at = table.indexOf("Max stack size");
    QVERIFY(at >= 0);
    const QByteArray stack = table.mid(at, table.indexOf('\n', at) - at).simplified();
    QVERIFY2(stack.startsWith("Max stack size " + QByteArray::number(raisedTo * 1024) + " "),
             stack.constData());
    clock.process.terminate();
    QVERIFY(clock.Finished(5000));
    QVERIFY2(clock.process.exitCode() == 0, clock.errors.constData());
    QVERIFY2(clock.errors.endsWith("velmora ends: SIGTERM received\n"), clock.errors.constData());
}

// Supplies `main` with the application object whose event loop the servers and the polling waits
// depend on. The class is declared in a source file, so the moc output has to be included after
// it.
QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
