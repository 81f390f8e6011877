// SPDX-License-Identifier: MIT
// The configuration file without a window: which file is chosen, how it is
// loaded and cut into lines, and what its lines set and say.
#include "app/Configuration.h"
#include "platform/files/StringList.h"
#include "tests/support/ConfigurationFiles.h"
#include "tests/support/ScratchDirectory.h"

#include <QtTest>
#include <cerrno>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Checks the way from a program argument to the settings in separate stages:
// KonfigurationsDateiName chooses the file, TStringList loads it and cuts it into lines, and
// LiesKonfiguration turns the lines into values (`werte`) and findings (`befund`). A test with
// rows is a pair: the `_data` method fills a table, and the method of the same name runs once for
// each row and fetches the columns by name. Values are preset before a reading, so that a setting
// no line touches can be told from one that was taken. Tests that open files by relative name rely
// on the scratch directory being the current one.
QByteArrayList Lines(const TStringList& list) {
    QByteArrayList lines;
    for (const std::string& line : list.Lines())
        lines << QByteArray::fromStdString(line);
    return lines;
}

// The findings as the log names them: "line: why".
QStringList Said(const KonfigurationsBefund& befund) {
    QStringList said;
    // Keeps the order of the findings, and callers compare whole lists, so a finding too many or
    // out of order fails as surely as a wrong word. The reason is filled in last, so a "%1" quoted
    // in it is not replaced.
    for (const KonfigurationsBefund::Hinweis& hinweis : befund.hinweise)
        said << QString("%1: %2").arg(hinweis.zeile).arg(QString::fromStdString(hinweis.warum));
    return said;
}

} // namespace

// Qt Test finds its tests through these private slots. A new test has to be declared here, and its
// table needs the same name with `_data` appended; such a slot is not run as a test of its own.
class ConfigurationTest : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void lastMatchingLineDecides();
    void networkCards_data();
    void networkCards();
    void splitting_data();
    void splitting();
    void fileSelection_data();
    void fileSelection();
    void sizeLimit_data();
    void sizeLimit();
    void loadFailureCauses_data();
    void loadFailureCauses();
    void shortOfDescriptors_data();
    void shortOfDescriptors();
    void writersAndReaders_data();
    void writersAndReaders();
    void whatIsNotUnderstood_data();
    void whatIsNotUnderstood();
    void shippedSamples_data();
    void shippedSamples();
};

void ConfigurationTest::lines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("hint"); // what the same pass says of the line
    // The defaults: a row expects these back for each setting its line leaves alone.
    const Settings d;
    const QString taken; // taken, or plainly no setting: nothing said
    const QString before("something stands before the \"<\" (a byte-order mark or blanks): "
                         "not taken");
    const QString bracket("no \">\" closes the section name");
    QTest::newRow("server") << QByteArray("<ZLV-BUS> SERVER: 10.1.2.3") << QByteArray("10.1.2.3")
                            << d.port << d.mode << taken;
    QTest::newRow("section and entry trimmed")
        << QByteArray("<  ZLV-BUS  >SERVER:10.1.2.3") << QByteArray("10.1.2.3") << d.port << d.mode
        << taken;
    // Trimming takes the tab, 0x01 and 0x1f, which lie below the blank, but not 0x7f, which lies
    // above it and so stays at the end of the value.
    QTest::newRow("tabs and control bytes trimmed")
        << QByteArray("<\tZLV-BUS\x01>\x1fSERVER:\t10.1.2.3\x7f") << QByteArray("10.1.2.3\x7f")
        << d.port << d.mode << taken;
    QTest::newRow("blank before <")
        << QByteArray(" <ZLV-BUS> SERVER:10.1.2.3") << d.server << d.port << d.mode << before;
    QTest::newRow("section in lower case")
        << QByteArray("<zlv-bus> SERVER:10.1.2.3") << d.server << d.port << d.mode
        << QString(R"(the section is "zlv-bus", not "ZLV-BUS")");
    QTest::newRow("key in lower case")
        << QByteArray("<ZLV-BUS> server:10.1.2.3") << d.server << d.port << d.mode
        << QString(R"("server:10.1.2.3" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:)");
    QTest::newRow("blank before colon")
        << QByteArray("<ZLV-BUS> SERVER :10.1.2.3") << d.server << d.port << d.mode
        << QString(R"("SERVER :10.1.2.3" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:)");
    QTest::newRow("empty value") << QByteArray("<ZLV-BUS> SERVER:") << QByteArray("") << d.port
                                 << d.mode << taken;
    // A line holds one entry: what follows the first key's colon is its value up to the end of the
    // line, so the port keeps its default here.
    QTest::newRow("second entry belongs to the value")
        << QByteArray("<ZLV-BUS> SERVER:10.1.2.3 IPPORT:4000") << QByteArray("10.1.2.3 IPPORT:4000")
        << d.port << d.mode << taken;
    // Trimming works on the ends alone, and the reading does not ask whether a port is a number: "
    // 50 099  " becomes "50 099" and is taken without a finding.
    QTest::newRow("inner blank of a port stays")
        << QByteArray("<ZLV-BUS> IPPORT:  50 099  ") << d.server << QByteArray("50 099") << d.mode
        << taken;
    // 0xA0 is the Latin-1 non-breaking space. As a byte it lies above the blank, so it is not
    // trimmed and becomes part of the port.
    QTest::newRow("non-breaking space stays") << QByteArray("<ZLV-BUS> IPPORT:4000\xA0") << d.server
                                              << QByteArray("4000\xA0") << d.mode << taken;
    QTest::newRow("mode NEU") << QByteArray("<ZLV-BUS>MODUS:NEU") << d.server << d.port
                              << int(zmNeu) << taken;
    QTest::newRow("mode ALT with blanks")
        << QByteArray("<ZLV-BUS> MODUS: ALT ") << d.server << d.port << int(zmAlt) << taken;
    // UDP is also the mode that lines() starts from, so the value would be the same if the word
    // were passed over; the empty hint is what shows that it was taken.
    QTest::newRow("mode UDP") << QByteArray("<ZLV-BUS> MODUS:UDP") << d.server << d.port
                              << int(zmUdp) << taken;
    QTest::newRow("mode in lower case")
        << QByteArray("<ZLV-BUS> MODUS:neu") << d.server << d.port << d.mode
        << QString(R"(MODUS "neu" is not ALT, NEU or UDP (in capitals): not taken)");
    QTest::newRow("two mode words")
        << QByteArray("<ZLV-BUS> MODUS:NEU ALT") << d.server << d.port << d.mode
        << QString(R"(MODUS "NEU ALT" is not ALT, NEU or UDP (in capitals): not taken)");
    // The "<" comes after other text, which makes the line no setting at all and brings no
    // finding, unlike the blank before "<" above.
    QTest::newRow("comment") << QByteArray("//<ZLV-BUS> MODUS:ALT") << d.server << d.port << d.mode
                             << taken;
    QTest::newRow("empty section") << QByteArray("<>SERVER:10.1.2.3") << d.server << d.port
                                   << d.mode << QString(R"(the section is "", not "ZLV-BUS")");
    // The first ">" closes the section, which matches; the second one opens the entry and spoils
    // its key, so the finding is about the key and not about the section.
    QTest::newRow("entry starts with >")
        << QByteArray("<ZLV-BUS>>SERVER:10.1.2.3") << d.server << d.port << d.mode
        << QString(R"(">SERVER:10.1.2.3" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:)");
    QTest::newRow("only the first > separates")
        << QByteArray("<ZLV-BUS> SERVER:10.1.2.3>more") << QByteArray("10.1.2.3>more") << d.port
        << d.mode << taken;
    QTest::newRow("no >") << QByteArray("<ZLV-BUS SERVER:10.1.2.3") << d.server << d.port << d.mode
                          << bracket;
    QTest::newRow("other section") << QByteArray("<ZN> SERVER:10.1.2.3") << d.server << d.port
                                   << d.mode << QString(R"(the section is "ZN", not "ZLV-BUS")");
    QTest::newRow("unknown key")
        << QByteArray("<ZLV-BUS> HOST:10.1.2.3") << d.server << d.port << d.mode
        << QString(R"("HOST:10.1.2.3" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:)");
    QTest::newRow("just <") << QByteArray("<") << d.server << d.port << d.mode << bracket;
}

void ConfigurationTest::lines() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, port);
    QFETCH(int, mode);
    QFETCH(QString, hint);
    TStringList list;
    list.SetText(line.toStdString());
    // The expected finding below is given line number 1, which is right only as long as the row's
    // text is a single line.
    QCOMPARE(list.Count(), 1);

    // The same defaults that the table's rows name, copied in before the reading, so that an
    // untaken line leaves them to be found again.
    Settings s;
    Konfiguration konfiguration;
    konfiguration.werte.server = s.server.toStdString();
    konfiguration.werte.port = s.port.toStdString();
    // Rows that set no mode expect the default mode of Settings, so the two have to agree.
    konfiguration.werte.modus = zmUdp;
    LiesKonfiguration(list, konfiguration);
    QCOMPARE(QByteArray::fromStdString(konfiguration.werte.server), server);
    QCOMPARE(QByteArray::fromStdString(konfiguration.werte.port), port);
    QCOMPARE(int(konfiguration.werte.modus), mode);
    // An empty hint stands for no finding at all, not for a finding with an empty text.
    QCOMPARE(Said(konfiguration.befund),
             hint.isEmpty() ? QStringList{} : QStringList{"1: " + hint});
}

void ConfigurationTest::lastMatchingLineDecides() {
    TStringList list;
    list.SetText("<ZLV-BUS> MODUS:ALT\n"
                 "<ZLV-BUS> SERVER:first\n"
                 "<ZLV-BUS> MODUS:neu\n"
                 "<ZLV-BUS> SERVER:second\n");
    Konfiguration konfiguration;
    konfiguration.werte.server.clear();
    konfiguration.werte.port = "50099";
    konfiguration.werte.modus = zmUdp;
    LiesKonfiguration(list, konfiguration);
    QCOMPARE(konfiguration.werte.server, std::string("second"));
    QCOMPARE(konfiguration.werte.port, std::string("50099"));
    QCOMPARE(konfiguration.werte.modus, zmAlt);
    // The word the reading passes over is the one the check names.
    QCOMPARE(Said(konfiguration.befund),
             QStringList{"3: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): not taken"});
}

// The cards that discovery may use: every one without the entry or with an
// empty one; the last line decides; commas and blanks both separate.
void ConfigurationTest::networkCards_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("cards");
    QTest::newRow("no entry") << QByteArray("<ZLV-BUS> MODUS: UDP\n") << QStringList{};
    QTest::newRow("one") << QByteArray("<ZLV-BUS> NETZKARTEN: enp3s0\n") << QStringList{"enp3s0"};
    // Separators in a row count as one: the " ,," between enp4s0 and wlan0 yields no empty card
    // names, and neither does the blank at the end.
    QTest::newRow("commas and blanks")
        << QByteArray("<ZLV-BUS> NETZKARTEN: enp3s0, enp4s0 ,,wlan0\tbr0 \n")
        << QStringList{"enp3s0", "enp4s0", "wlan0", "br0"};
    QTest::newRow("the last line decides")
        << QByteArray("<ZLV-BUS> NETZKARTEN: eth0\n<ZLV-BUS> NETZKARTEN: eth1\n")
        << QStringList{"eth1"};
    // An empty entry is a value like any other and takes back the eth0 of the line before; it is
    // not skipped as if nothing had been said.
    QTest::newRow("empty: every card")
        << QByteArray("<ZLV-BUS> NETZKARTEN: eth0\n<ZLV-BUS> NETZKARTEN:\n") << QStringList{};
}

void ConfigurationTest::networkCards() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, cards);
    TStringList list;
    list.SetText(text.toStdString());
    Konfiguration konfiguration;
    konfiguration.werte.server.clear();
    konfiguration.werte.port.clear();
    konfiguration.werte.modus = zmUdp;
    LiesKonfiguration(list, konfiguration);
    QStringList actual;
    for (const std::string& card : konfiguration.werte.netzkarten)
        actual << QString::fromStdString(card);
    QCOMPARE(actual, cards);
    // The rows are all well formed, the empty entry and the doubled commas included, so a finding
    // here would be a false alarm.
    QVERIFY(konfiguration.befund.hinweise.empty());
}

void ConfigurationTest::splitting_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    // The end of the last line opens no further line: "a\nb\n" gives two lines, just as "a\nb"
    // does below.
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    // The LF ends "a", the CR after it ends an empty line, and "b" is the third; only CR followed
    // by LF is one end.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("last line without end") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("empty lines") << QByteArray("\n\na") << QByteArrayList{"", "", "a"};
    // The length 7 has to be given: without it the array would stop at the zero byte, and the row
    // would pass without SetText ever meeting one. "b" counts as a last line without an end, and
    // "c" and "d" are dropped.
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << QByteArrayList{"a", "b"};
    QTest::newRow("high bytes") << QByteArray("\xE4\xF6\xFC\n") << QByteArrayList{"\xE4\xF6\xFC"};
}

void ConfigurationTest::splitting() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    TStringList list;
    // Passed with its size, not as a C string, so that the zero byte inside a row's text reaches
    // SetText.
    list.SetText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    QCOMPARE(Lines(list), lines);
}

// Every line that begins with "<" and is not taken is named with its number
// and why; a mode word the reading does not take too. What the reading does
// is the same as without the check.
void ConfigurationTest::whatIsNotUnderstood_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("hints");
    // Counts the lines that were taken; comments and other text are in neither this number nor the
    // findings.
    QTest::addColumn<int>("understood");
    QTest::addColumn<bool>("modeSet");
    QTest::addColumn<int>("more"); // not understood beyond those named
    // Four lines, three understood and none named: the "// bus" line is passed over without a
    // word.
    QTest::newRow("all understood")
        << QByteArray(
               "// bus\r\n<ZLV-BUS> SERVER: a\r\n<ZLV-BUS> IPPORT: 1\r\n<ZLV-BUS> MODUS: NEU")
        << QStringList{} << 3 << true << 0;
    QTest::newRow("mode word in other case or language")
        << QByteArray("<ZLV-BUS> MODUS: neu\n<ZLV-BUS> MODUS: NEW\n")
        << QStringList{"1: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): not taken",
                       "2: MODUS \"NEW\" is not ALT, NEU or UDP (in capitals): not taken"}
        << 0 << false << 0;
    // Lines that do not begin with "<" count as plain text, so a file in another style brings no
    // finding; the count of 0 understood lines is what gives it away.
    QTest::newRow("INI style: nothing begins with <")
        << QByteArray("[ZLV-BUS]\nSERVER=10.0.0.7\nMODUS=NEU\n") << QStringList{} << 0 << false
        << 0;
    QTest::newRow("section, key and bracket")
        << QByteArray("<ZLV-BUS SERVER: a\n<zlv-bus> SERVER: a\n<ZLV-BUS> PORT: 1\n"
                      "<ZLV-BUS> SERVER a\n<> MODUS: NEU\n")
        << QStringList{"1: no \">\" closes the section name",
                       "2: the section is \"zlv-bus\", not \"ZLV-BUS\"",
                       "3: \"PORT: 1\" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:",
                       "4: \"SERVER a\" is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:",
                       "5: the section is \"\", not \"ZLV-BUS\""}
        << 0 << false << 0;
    // The three bytes are the UTF-8 byte-order mark. They stand before the "<" just as blanks do,
    // so both lines get the same finding and neither sets anything.
    QTest::newRow("byte-order mark and blanks before the <")
        << QByteArray("\xEF\xBB\xBF<ZLV-BUS> SERVER: a\n  <ZLV-BUS> IPPORT: 1\n")
        << QStringList{"1: something stands before the \"<\" (a byte-order mark or blanks): "
                       "not taken",
                       "2: something stands before the \"<\" (a byte-order mark or blanks): "
                       "not taken"}
        << 0 << false << 0;
    QTest::newRow("a mode word not taken sets nothing")
        << QByteArray("<ZLV-BUS> MODUS: neu\n")
        << QStringList{"1: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): not taken"} << 0
        << false << 0;
    QTest::newRow("a later line decides, an earlier bad word is still said")
        << QByteArray("<ZLV-BUS> MODUS: Alt\r\n<ZLV-BUS> MODUS: ALT\r\n")
        << QStringList{"1: MODUS \"Alt\" is not ALT, NEU or UDP (in capitals): not taken"} << 1
        << true << 0;
    // At most twenty findings are kept in words and the others are only counted: 1000 bad lines
    // give 20 named and 1000 - 20 = 980 more.
    QByteArray many;
    QStringList firstTwenty;
    for (int line = 1; line <= 1000; ++line) {
        // Four bytes a line; the row with twenty-two lines cuts its pieces from this text by that
        // length.
        many += "<X>\n";
        if (line <= 20)
            firstTwenty << QString("%1: the section is \"X\", not \"ZLV-BUS\"").arg(line);
    }
    QTest::newRow("a thousand lines: twenty named, the rest counted")
        << many << firstTwenty << 0 << false << 980;
    QStringList aroundOne = firstTwenty.mid(0, 10);
    for (int line = 12; line <= 21; ++line)
        aroundOne << QString("%1: the section is \"X\", not \"ZLV-BUS\"").arg(line);
    // 10 bad lines (40 bytes), one good line, then 11 bad ones (44 bytes). The understood line
    // uses up none of the twenty places, so of the 21 bad lines just number 22 is left to be
    // counted.
    QTest::newRow("twenty-two lines, one understood among them")
        << many.left(4 * 10) + "<ZLV-BUS> SERVER: a\n" + many.left(4 * 11) << aroundOne << 1
        << false << 1;
    // The entry is 100 letters and ": 1", 103 bytes in all. The quote keeps the first 60 and gives
    // the full length in brackets.
    QTest::newRow("long text is quoted cut short")
        << "<ZLV-BUS> " + QByteArray(100, 'A') + ": 1\n"
        << QStringList{"1: \"" + QString(60, 'A') +
                       "...\" (103 bytes) is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:"}
        << 0 << false << 0;
    // 59 letters, two bytes of one UTF-8 character and 10 letters make 71 bytes. A cut at 60 would
    // fall between the two bytes, so the quote ends at 59 and leaves the whole character out.
    QTest::newRow("cut before a character, not inside it")
        << "<ZLV-BUS> MODUS: " + QByteArray(59, 'A') + "\xC3\xA4" + QByteArray(10, 'B') + "\n"
        << QStringList{"1: MODUS \"" + QString(59, 'A') +
                       "...\" (71 bytes) is not ALT, NEU or UDP (in capitals): not taken"}
        << 0 << false << 0;
}

void ConfigurationTest::whatIsNotUnderstood() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, hints);
    QFETCH(int, understood);
    QFETCH(bool, modeSet);
    QFETCH(int, more);
    TStringList lines;
    lines.SetText(text.toStdString());
    // A mode no word can give, so that the settings show whether a line set one.
    constexpr auto kKeinModus = static_cast<TZLVBusModus>(-1);
    Konfiguration konfiguration;
    konfiguration.werte.modus = kKeinModus;
    LiesKonfiguration(lines, konfiguration);
    const KonfigurationsBefund& befund = konfiguration.befund;
    QCOMPARE(Said(befund), hints);
    QCOMPARE(befund.verstanden, understood);
    QCOMPARE(befund.modusGesetzt, modeSet);
    QCOMPARE(befund.weitere, more);
    // The check says a mode was set exactly when the reading took one.
    QCOMPARE(konfiguration.werte.modus != kKeinModus, modeSet);
}

// The rows fix the order of the choice: the argument with ".ini" added comes first, then the
// argument as it stands if it already ends in ".ini", and last Quelt.ini. A directory of a fitting
// name does not count as a file.
void ConfigurationTest::fileSelection_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("argument's file exists")
        << "demo" << QStringList{"demo.ini", "Quelt.ini"} << QStringList{} << "demo.ini";
    QTest::newRow("argument's file missing")
        << "demo" << QStringList{"Quelt.ini"} << QStringList{} << "Quelt.ini";
    QTest::newRow("argument's name is a directory")
        << "demo" << QStringList{} << QStringList{"demo.ini"} << "Quelt.ini";
    // The ending is added to an empty argument too, which makes the name ".ini"; it is chosen when
    // such a file exists.
    QTest::newRow("no argument, .ini exists")
        << "" << QStringList{".ini", "Quelt.ini"} << QStringList{} << ".ini";
    // Quelt.ini is the answer even when it does not exist, as here, where the directory is empty;
    // its absence shows when the file is loaded.
    QTest::newRow("no argument") << "" << QStringList{} << QStringList{} << "Quelt.ini";
    // Both names exist, and the one with the ending added wins: "demo.ini" gives "demo.ini.ini"
    // before it is looked for as it stands.
    QTest::newRow("argument ending in .ini gets another")
        << "demo.ini" << QStringList{"demo.ini", "demo.ini.ini"} << QStringList{} << "demo.ini.ini";
    QTest::newRow("argument ending in .ini, read as it stands")
        << "demo.ini" << QStringList{"demo.ini", "Quelt.ini"} << QStringList{} << "demo.ini";
    QTest::newRow("argument ending in .ini, missing")
        << "demo.ini" << QStringList{"Quelt.ini"} << QStringList{} << "Quelt.ini";
    QTest::newRow("argument ending in .ini is a directory")
        << "demo.ini" << QStringList{} << QStringList{"demo.ini"} << "Quelt.ini";
    QTest::newRow("argument without the ending is never read as it stands")
        << "demo" << QStringList{"demo"} << QStringList{} << "Quelt.ini";
    QTest::newRow("path ending in .ini") << "conf/demo.ini" << QStringList{"conf/demo.ini"}
                                         << QStringList{"conf"} << "conf/demo.ini";
    QTest::newRow("path in a directory")
        << "conf/demo" << QStringList{"conf/demo.ini"} << QStringList{"conf"} << "conf/demo.ini";
}

void ConfigurationTest::fileSelection() {
    QFETCH(QString, argument);
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(QString, chosen);
    ScratchDirectory scratch;
    // Directories first, since files such as conf/demo.ini are written into them.
    for (const QString& d : directories)
        QVERIFY(scratch.MakeDirectory(d));
    for (const QString& f : files)
        QVERIFY(scratch.Write(f, "x"));
    QCOMPARE(QString::fromStdString(KonfigurationsDateiName(argument.toStdString())), chosen);
}

// The bound holds whatever size the file says: files of the kernel's own
// say 0 bytes.
void ConfigurationTest::sizeLimit_data() {
    QTest::addColumn<QString>("file"); // in the scratch directory, or absolute
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("loaded");
    // The limit itself is still allowed: 100 bytes load with a limit of 100, and 101 do not.
    QTest::newRow("exactly the limit")
        << "limit.ini" << Padded(100, "<ZLV-BUS> MODUS:ALT") << 100 << true;
    QTest::newRow("one byte more")
        << "limit.ini" << Padded(101, "<ZLV-BUS> MODUS:ALT") << 100 << false;
    QTest::newRow("empty, limit 0") << "limit.ini" << QByteArray() << 0 << true;
    // The kernel states a size of 0 for this file, so a look at the stated size would let it pass;
    // the bound has to be applied to the bytes actually read.
    QTest::newRow("a kernel file saying 0 bytes, holding more")
        << "/proc/self/maps" << QByteArray() << 100 << false;
    QTest::newRow("a kernel file within the limit")
        << "/proc/self/maps" << QByteArray() << 64 * 1024 * 1024 << true;
}

void ConfigurationTest::sizeLimit() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, limit);
    QFETCH(bool, loaded);
    ScratchDirectory scratch;
    // An absolute name is one of the kernel's files, which is there already and must not be
    // written.
    if (!file.startsWith('/'))
        QVERIFY(scratch.Write(file, content));
    TLoadLimits limits;
    limits.maxBytes = static_cast<std::size_t>(limit);
    TStringList list;
    bool tooLarge = false;
    try {
        list.LoadFromFile(file.toStdString(), limits);
    } catch (const EFOpenError& error) {
        // A refusal for some other cause must not pass as the limit at work.
        QCOMPARE(error.Why(), EFOpenError::Cause::TooLarge);
        tooLarge = true;
    }
    QCOMPARE(!tooLarge, loaded);
    // A file over the limit leaves nothing behind, not even the lines that fitted. A scratch file
    // that was loaded is compared with its content after CR LF is made LF, because the list keeps
    // no line ends.
    if (!loaded)
        QCOMPARE(list.Count(), 0);
    else if (file.startsWith('/'))
        QVERIFY(list.Count() > 1); // every process maps more than one file
    else
        QCOMPARE(Lines(list).join('\n'), QByteArray(content).replace("\r\n", "\n"));
}

// Only a write lock counts as the file being written, and only while it is
// held: such a lock needs write access to take, while anyone who may read
// the file can take a flock or a read lock. A writer is waited for up to the
// limit, looking every step; then the file is read as it stands.
// What keeps a file from being loaded, by the error number: a shortage or
// an interruption may pass, and the reader may try again; the rest stays.
void ConfigurationTest::loadFailureCauses_data() {
    QTest::addColumn<int>("error");
    // A column takes values of exactly its own type, hence the casts of the causes to int in the
    // tables and again where they are compared.
    QTest::addColumn<int>("cause");
    const int missing = int(EFOpenError::Cause::Missing);
    const int passing = int(EFOpenError::Cause::Passing);
    const int unreadable = int(EFOpenError::Cause::Unreadable);
    // Of the errors in this table ENOENT alone means a missing file; ENOTDIR, which also comes
    // from a path that leads nowhere, counts as unreadable.
    QTest::newRow("ENOENT") << ENOENT << missing;
    QTest::newRow("EMFILE: no descriptor left to the process") << EMFILE << passing;
    QTest::newRow("ENFILE: none left to the system") << ENFILE << passing;
    QTest::newRow("ENOMEM") << ENOMEM << passing;
    QTest::newRow("ENOBUFS") << ENOBUFS << passing;
    QTest::newRow("EAGAIN") << EAGAIN << passing;
    QTest::newRow("EINTR") << EINTR << passing;
    QTest::newRow("EIO: the disk fails") << EIO << unreadable;
    QTest::newRow("EACCES") << EACCES << unreadable;
    QTest::newRow("EPERM") << EPERM << unreadable;
    QTest::newRow("ENOTDIR") << ENOTDIR << unreadable;
    QTest::newRow("ELOOP") << ELOOP << unreadable;
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << unreadable;
    QTest::newRow("EISDIR") << EISDIR << unreadable;
    QTest::newRow("ENXIO") << ENXIO << unreadable;
}

void ConfigurationTest::loadFailureCauses() {
    QFETCH(int, error);
    QFETCH(int, cause);
    // Checks the mapping by itself, from the bare number, since errors such as EIO or ENFILE
    // cannot readily be brought about with a real file.
    QCOMPARE(int(LoadFailureCause(error)), cause);
}

// With no descriptor to spare the open fails before it looks at the name:
// only a file that is there is a passing failure; one that is missing or no
// file stays what it is.
void ConfigurationTest::shortOfDescriptors_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("a file") << "file" << int(EFOpenError::Cause::Passing)
                            << QByteArray("Too many open files");
    // Cause and reason come apart here: the cause tells what a look at the name found, while the
    // reason is still the system's text for the open that failed.
    QTest::newRow("missing") << "missing" << int(EFOpenError::Cause::Missing)
                             << QByteArray("Too many open files");
    QTest::newRow("a directory") << "directory" << int(EFOpenError::Cause::NotAFile)
                                 << QByteArray("Not a regular file");
}

void ConfigurationTest::shortOfDescriptors() {
    QFETCH(QString, kind);
    QFETCH(int, cause);
    QFETCH(QByteArray, reason);
    ScratchDirectory scratch;
    if (kind == "file")
        QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS: NEU\r\n"));
    else if (kind == "directory")
        QVERIFY(scratch.MakeDirectory("Quelt.ini"));
    // The lowest descriptor free now is the first that the limit forbids.
    const int free = dup(0);
    // Needs an open standard input, because dup fails on a closed descriptor.
    QVERIFY(free >= 0);
    // Gives the number back, so that it is the very one the next open would ask for.
    close(free);
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The limit is one above the highest number allowed. If 5 is the lowest free descriptor, a
    // limit of 5 allows 0 to 4, which are all in use, and the next open fails. The hard limit
    // stays as it was, or an ordinary process could not raise the soft one again.
    const rlimit none{static_cast<rlim_t>(free), before.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &none), 0);
    TStringList list;
    // Holds the error until the limit is back. A check that fails returns from the test at once,
    // and inside the catch it would leave the tests after this one without descriptors.
    std::optional<EFOpenError> failure;
    try {
        LadeKonfiguration(list, "Quelt.ini");
    } catch (const EFOpenError& error) {
        failure = error;
    }
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &before), 0);
    // Comes before the error is looked into: the optional is empty if the load went through.
    QVERIFY(failure);
    QCOMPARE(int(failure->Why()), cause);
    QCOMPARE(QByteArray::fromStdString(failure->Reason()), reason);
    QCOMPARE(list.Count(), 0);
    // With descriptors to spare again, the same file is read.
    if (kind == "file") {
        // Shows that the shortage alone stood in the way: nothing about the file has changed since
        // the failure.
        LadeKonfiguration(list, "Quelt.ini");
        QCOMPARE(list.Count(), 1);
    }
}

void ConfigurationTest::writersAndReaders_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<int>("releasedAfterSteps"); // -1: held throughout
    QTest::addColumn<int>("waitedMs");
    QTest::addColumn<bool>("stillHeld");
    // This row and the next two expect no wait at all: a flock does not count as writing even when
    // its holder could write, and neither does a read lock.
    QTest::newRow("flock on a read-only descriptor") << "flock" << false << -1 << 0 << false;
    QTest::newRow("flock by a writer") << "flock" << true << -1 << 0 << false;
    QTest::newRow("read lock of another reader") << "read" << false << -1 << 0 << false;
    QTest::newRow("write lock, gone after one step") << "write" << true << 1 << 50 << false;
    // Released during the tenth pause, so the wait comes to 10 * 50 = 500 ms, and the file is then
    // read with no writer left.
    QTest::newRow("process write lock, gone after half a second")
        << "process write" << true << 10 << 500 << false;
    // The wait ends after 1000 / 50 = 20 steps with the lock still held. The file is read all the
    // same, and the report says that a writer was there.
    QTest::newRow("write lock held throughout") << "write" << true << -1 << 1000 << true;
    QTest::newRow("process write lock held throughout")
        << "process write" << true << -1 << 1000 << true;
    // A write lock on some of the bytes is enough to count as the whole file being written.
    QTest::newRow("write lock on a part, held throughout")
        << "write part" << true << -1 << 1000 << true;
}

void ConfigurationTest::writersAndReaders() {
    QFETCH(QString, how);
    QFETCH(bool, writable);
    QFETCH(int, releasedAfterSteps);
    QFETCH(int, waitedMs);
    QFETCH(bool, stillHeld);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS:ALT\n"));
    Holder holder(scratch.Path("Quelt.ini").toLocal8Bit(), how, writable);
    // Without the lock in place, the rows that expect no wait would pass for the wrong reason.
    QVERIFY(holder.Taken());

    TLoadLimits limits;
    // The wait the program itself uses; the rows that hold the lock throughout expect it to be
    // 1000 ms, so a change of the constant has to be made there too.
    limits.writerWait = kKonfigurationWartezeit;
    limits.step = std::chrono::milliseconds(50);
    QList<int> steps;
    // Stands in for sleeping: it notes the step and returns at once, so the test takes no real
    // second, and the time reported is the sum of the steps. The lock is released from inside the
    // pause, so the next look finds it gone. With -1 the sizes never match and the lock stays.
    limits.pause = [&](std::chrono::milliseconds step) {
        steps << int(step.count());
        if (steps.size() == releasedAfterSteps)
            holder.Release();
    };
    TStringList list;
    const TLoadReport report = list.LoadFromFile("Quelt.ini", limits);

    // Checked in each row, since a writer may delay the reading but never prevents it.
    QCOMPARE(Lines(list), QByteArrayList{"<ZLV-BUS> MODUS:ALT"});
    QCOMPARE(int(report.waitedForWriter.count()), waitedMs);
    QCOMPARE(report.writerStillHeld, stillHeld);
    // The list constructor takes a count and a value: 500 ms expects ten steps of 50, and 0 ms an
    // empty list, which means that the pause was never called.
    QCOMPARE(steps, QList<int>(waitedMs / 50, 50));
}

void ConfigurationTest::shippedSamples_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");
    QTest::newRow("Quelt.ini, with its comments") << "Quelt.ini" << int(zmUdp);
    QTest::newRow("neu.ini") << "neu.ini" << int(zmNeu);
    QTest::newRow("alt.ini") << "alt.ini" << int(zmAlt);
}

// The sample files say what they mean: their comments are no settings.
void ConfigurationTest::shippedSamples() {
    QFETCH(QString, file);
    QFETCH(int, mode);
    TStringList lines;
    // The macro has to be a string literal, as it is joined to "/examples/" by the compiler; it
    // makes the test independent of the directory it is started in.
    lines.LoadFromFile(std::string(VELMORA_SOURCE_DIR "/examples/") + file.toStdString());
    Konfiguration konfiguration;
    // Start values that no sample contains, so that the address, port and mode found below can
    // have come only from the file.
    konfiguration.werte.server = "unset";
    konfiguration.werte.port = "unset";
    konfiguration.werte.modus = static_cast<TZLVBusModus>(-1);
    LiesKonfiguration(lines, konfiguration);
    QCOMPARE(konfiguration.werte.server, std::string("127.0.0.1"));
    QCOMPARE(konfiguration.werte.port, std::string("50099"));
    QCOMPARE(int(konfiguration.werte.modus), mode);
    QCOMPARE(Said(konfiguration.befund), QStringList{});
    // One line each for server, port and mode. A sample that gains another entry, or says one
    // twice, needs a new number here.
    QCOMPARE(konfiguration.befund.verstanden, 3);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included after
// it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "tst_configuration.moc"
