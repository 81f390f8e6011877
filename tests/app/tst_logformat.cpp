// SPDX-License-Identifier: MIT
#include "app/LogFormat.h"
#include "app/MainForm.h"
#include "platform/window/Application.h"
#include "tests/support/MessageBoxWatcher.h"
#include "tests/support/ScratchDirectory.h"

#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Standard error goes to a file for as long as this lives, with the clock's
// log format installed as the program installs it: to the journal's stream
// when `journal`, else to a file of its own.
class LogToFile {
public:
    LogToFile(const QString& path, bool journal) : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int file =
            open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
        struct stat written {};
        fstat(STDERR_FILENO, &written);
        if (journal)
            qputenv("JOURNAL_STREAM", QByteArray::number(qulonglong(written.st_dev)) + ":" +
                                          QByteArray::number(qulonglong(written.st_ino)));
        else
            qunsetenv("JOURNAL_STREAM");
        InstallLogFormat();
    }
    ~LogToFile() {
        FlushLog();
        qInstallMessageHandler(nullptr);
        qSetMessagePattern("%{if-category}%{category}: %{endif}%{message}");
        qunsetenv("JOURNAL_STREAM");
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    LogToFile(const LogToFile&) = delete;
    LogToFile& operator=(const LogToFile&) = delete;

private:
    int saved_;
};

// The first byte that a terminal would act on, or -1: a control character
// other than the line ends between the lines, DEL, or a C1 control in UTF-8.
qsizetype FirstActingByte(const QByteArray& written) {
    for (qsizetype i = 0; i < written.size(); ++i) {
        const auto byte = static_cast<unsigned char>(written[i]);
        // CR and tab count as acting bytes too: the log is expected to spell them out as \r and
        // \t, so only the bare line feed between lines may remain.
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return i;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8. C2 9B is reported at the index of C2,
        // while C2 A0, the no-break space, passes. The length check keeps a final C2 from reading
        // past the end.
        if (byte == 0xC2 && i + 1 < written.size() &&
            static_cast<unsigned char>(written[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(written[i + 1]) <= 0x9F)
            return i;
    }
    return -1;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty. FirstActingByte finds nothing in an empty log,
    // so the tests also look for an expected line.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class LogFormatTest : public QObject {
    Q_OBJECT

private slots:
    void escaping_data();
    void escaping();
    void capping_data();
    void capping();
    void aLongSettingMakesOneShortLine();
    void configurationTextReachesTheLogEscaped_data();
    void configurationTextReachesTheLogEscaped();
    void aBoxTextOfTwoLinesIsOneLogLine_data();
    void aBoxTextOfTwoLinesIsOneLogLine();
    void qtNotesThatAreNoWarnings_data();
    void qtNotesThatAreNoWarnings();
    void aWindowShownOffscreenWarnsOfNothing();
};

void LogFormatTest::escaping_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    const QString same = "mode NEU, server 10.0.0.7, port 50099";
    QTest::newRow("plain text") << same << same;
    const QString letters = QString::fromUtf8("Zeitüberschreitung – 東京 \xF0\x9F\x95\x92");
    QTest::newRow("letters beyond ASCII") << letters << letters;
    // A backslash is not doubled, so the typed characters \x1b and an escaped ESC look the same in
    // the log.
    QTest::newRow("a backslash") << "C:\\temp\\x1b"
                                 << "C:\\temp\\x1b";
    QTest::newRow("terminal title") << "\x1b]0;owned\x07"
                                    << "\\x1b]0;owned\\x07";
    QTest::newRow("colours") << "\x1b[31mred\x1b[0m"
                             << "\\x1b[31mred\\x1b[0m";
    QTest::newRow("line ends and tab") << "a\r\nb\tc\nd"
                                       << "a\\r\\nb\\tc\\nd";
    // Built from a QChar because a plain C string would end at the NUL.
    QTest::newRow("NUL, DEL and the last C0") << QString(QChar(0)) + "x\x7f\x1f"
                                              << "\\x00x\\x7f\\x1f";
    QTest::newRow("C1 controls") << QString(QChar(0x9B)) + "2J" + QChar(0x85) + QChar(0x80)
                                 << "\\u009b2J\\u0085\\u0080";
    QTest::newRow("line and paragraph separators")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << "a\\u2028b\\u2029";
    QTest::newRow("bidirectional override and isolates")
        << QString("a") + QChar(0x202E) + "cba" + QChar(0x2066) + QChar(0x2069)
        << "a\\u202ecba\\u2066\\u2069";
    // These stand just outside the escaped ranges: blank and ~ at the ends of printable ASCII,
    // U+00A0 after the C1 controls, U+2027 before the line separator, U+202F after the override
    // and U+206A after the isolates.
    QTest::newRow("the neighbours stay")
        << QString(" ~") + QChar(0xA0) + QChar(0x2027) + QChar(0x202F) + QChar(0x206A)
        << QString(" ~") + QChar(0xA0) + QChar(0x2027) + QChar(0x202F) + QChar(0x206A);
    // asprintf decodes the argument of %s as UTF-8, so the byte FF becomes U+FFFD before the
    // escaping sees it, and the ESC after it is still escaped.
    QTest::newRow("bytes that are not UTF-8, through %s")
        << QString::asprintf("%s", "a\xff\x1b") << QString("a") + QChar(0xFFFD) + "\\x1b";
}

void LogFormatTest::escaping() {
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QCOMPARE(EscapedForLog(message), logged);
}

// A message longer than a line may be is cut, never inside an escape or
// between the halves of a character, and says how much was cut.
void LogFormatTest::capping_data() {
    QTest::addColumn<QString>("escaped");
    QTest::addColumn<QString>("logged");
    const QString full(kLogLineMost, 'a');
    QTest::newRow("as long as a line may be") << full << full;
    QTest::newRow("60,000 characters")
        << QString(60000, 'a') << full + " ... (58976 more characters cut)";
    const QString before(kLogLineMost - 3, 'a');
    QTest::newRow("an escape across the end")
        << before + "\\x1b" + QString(10, 'b') << before + " ... (14 more characters cut)";
    const QString pair = QString::fromUtf8("\xF0\x9F\x95\x92");
    const QString upTo(kLogLineMost - 1, 'a');
    QTest::newRow("a character of two halves across the end")
        << upTo + pair + "b" << upTo + " ... (3 more characters cut)";
}

void LogFormatTest::capping() {
    QFETCH(QString, escaped);
    QFETCH(QString, logged);
    QCOMPARE(CappedForLog(escaped), logged);
}

// A 60 KB SERVER makes lines of about a kilobyte, each saying what it cut.
void LogFormatTest::aLongSettingMakesOneShortLine() {
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS: NEU\r\n<ZLV-BUS> SERVER: " +
                                           QByteArray(60000, 'x') + "\r\n"));
    const QString logPath = scratch.Path("log");
    {
        LogToFile log(logPath, false);
        Application app;
        TMainForm form;
    }
    const QByteArrayList lines = ReadAll(logPath).split('\n');
    const auto server = std::find_if(lines.begin(), lines.end(), [](const QByteArray& line) {
        return line.contains("velmora.config: mode NEU, server xxx");
    });
    QVERIFY(server != lines.end());
    QVERIFY2(server->size() < kLogLineMost + 200, server->left(200).constData());
    QVERIFY(server->endsWith("more characters cut)"));
}

// Text from the configuration file, in the lines the clock writes at its
// start, reaches the log escaped, on a terminal and in the journal alike.
void LogFormatTest::configurationTextReachesTheLogEscaped_data() {
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("said"); // DIR for the directory
    const QByteArray title =
        "<ZLV-BUS> SERVER: bus\x1b]0;owned\x07.example\r\n<ZLV-BUS> MODUS: NEU\r\n";
    QTest::newRow("SERVER retitling the terminal")
        << false << title
        << QByteArray(
               " velmora.config: mode NEU, server bus\\x1b]0;owned\\x07.example, port 50099\n");
    // The leading line end requires the priority to open its line, where the journal looks for it.
    // The digits are syslog levels: 6 for information, 4 for a warning, 3 for an error.
    QTest::newRow("SERVER retitling the terminal, in the journal")
        << true << title
        << QByteArray(
               "\n<6>velmora.config: mode NEU, server bus\\x1b]0;owned\\x07.example, port 50099\n");
    const QByteArray colours = "<ZLV-BUS> x\x1b[31mRED\x1b[0m: x\r\n";
    QTest::newRow("a line not understood, in colours")
        << false << colours
        << QByteArray(
               " warning: velmora.config: DIR/Quelt.ini:1: \"x\\x1b[31mRED\\x1b[0m: x\" is none "
               "of SERVER:, IPPORT:, MODUS:, NETZKARTEN:\n");
    QTest::newRow("a line not understood, in colours, in the journal")
        << true << colours
        << QByteArray(
               "\n<4>warning: velmora.config: DIR/Quelt.ini:1: \"x\\x1b[31mRED\\x1b[0m: x\" is "
               "none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:\n");
    // The ends of a value or a section name are trimmed of control
    // characters; what stands inside them reaches the log.
    QTest::newRow("a C1 control in UTF-8")
        << false
        << QByteArray("<a\xC2\x9B"
                      "2J> SERVER: a\r\n")
        << QByteArray(
               " warning: velmora.config: DIR/Quelt.ini:1: the section is \"a\\u009b2J\", not "
               "\"ZLV-BUS\"\n");
    // Alone, 9B is not valid UTF-8 and turns into U+FFFD, which is EF BF BD in the log. The
    // literals are split because the 2 of "2J" would otherwise be read as another hex digit.
    QTest::newRow("a C1 control as a byte of its own")
        << false
        << QByteArray("<a\x9B"
                      "2J> SERVER: a\r\n")
        << QByteArray(" warning: velmora.config: DIR/Quelt.ini:1: the section is \"a\xEF\xBF\xBD"
                      "2J\", not \"ZLV-BUS\"\n");
}

void LogFormatTest::configurationTextReachesTheLogEscaped() {
    QFETCH(bool, journal);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, said);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("Quelt.ini", content));
    const QString logPath = scratch.Path("log");
    {
        // Declared first and so destroyed last: what the window and the application log while
        // going down is still caught.
        LogToFile log(logPath, journal);
        Application app;
        TMainForm form;
    }
    const QByteArray written = ReadAll(logPath);
    // The log names the file by its full path, which differs from run to run, hence the
    // placeholder.
    QVERIFY2(written.contains(said.replace("DIR", QDir::currentPath().toUtf8())),
             written.constData());
    QVERIFY2(FirstActingByte(written) < 0, written.constData());
}

// The text of an error box ends its first line with CR LF; the log keeps it
// one line, so that whatever reads the log counts one box as one line.
void LogFormatTest::aBoxTextOfTwoLinesIsOneLogLine_data() {
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("terminal") << false
                              << QByteArray(
                                     " error: velmora.box: error shown in a box: Error 10013 "
                                     "in function Connect\\r\\nPermission denied\n");
    QTest::newRow("journal") << true
                             << QByteArray("<3>error: velmora.box: error shown in a box: Error "
                                           "10013 in function Connect\\r\\nPermission denied\n");
}

void LogFormatTest::aBoxTextOfTwoLinesIsOneLogLine() {
    QFETCH(bool, journal);
    QFETCH(QByteArray, line);
    ScratchDirectory scratch;
    const QString logPath = scratch.Path("log");
    {
        LogToFile log(logPath, journal);
        Application app;
        MessageBoxWatcher boxes;
        app.ShowException("Error 10013 in function Connect\r\nPermission denied");
        // A failed comparison returns from the function at once; the destructor of log still puts
        // standard error back.
        QCOMPARE(boxes.seen().size(), 1u);
    }
    const QByteArray written = ReadAll(logPath);
    QByteArrayList own; // Qt's own notes on the offscreen window may come too
    // split drops the line ends, so one is added again to match the expected line. Were the box
    // text broken in two, its first half alone would be kept and endsWith would fail.
    for (const QByteArray& each : written.split('\n')) {
        if (each.contains("velmora."))
            own << each + "\n";
    }
    QCOMPARE(own.size(), 1);
    QVERIFY2(own[0].endsWith(line), written.constData());
}

// Qt's offscreen platform says for every window that it cannot pass size
// hints on: written as a debug line, in the journal too. Qt's other warnings
// stay warnings.
void LogFormatTest::qtNotesThatAreNoWarnings_data() {
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("line"); // on a terminal, behind the time stamp
    const QString sizeHints = "This plugin does not support propagateSizeHints()";
    const QString runtime = "QStandardPaths: XDG_RUNTIME_DIR not set";
    QTest::newRow("size hints") << false << sizeHints << sizeHints.toUtf8() + "\n";
    QTest::newRow("size hints, in the journal")
        << true << sizeHints << "<7>" + sizeHints.toUtf8() + "\n";
    QTest::newRow("another warning") << false << runtime << "warning: " + runtime.toUtf8() + "\n";
    QTest::newRow("another warning, in the journal")
        << true << runtime << "<4>warning: " + runtime.toUtf8() + "\n";
}

void LogFormatTest::qtNotesThatAreNoWarnings() {
    QFETCH(bool, journal);
    QFETCH(QString, message);
    QFETCH(QByteArray, line);
    ScratchDirectory scratch;
    const QString logPath = scratch.Path("log");
    {
        LogToFile log(logPath, journal);
        qWarning("%s", qPrintable(message));
    }
    const QByteArray written = ReadAll(logPath);
    QCOMPARE(journal ? written : written.mid(written.indexOf(' ') + 1), line);
}

// The note as Qt writes it, for the clock's window shown offscreen, as the
// suites run.
void LogFormatTest::aWindowShownOffscreenWarnsOfNothing() {
    ScratchDirectory scratch;
    const QString logPath = scratch.Path("log");
    {
        LogToFile log(logPath, false);
        Application app;
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    const QByteArray written = ReadAll(logPath);
    QVERIFY2(!written.contains("warning: This plugin"), written.constData());
}

QTEST_MAIN(LogFormatTest)
#include "tst_logformat.moc"
