// SPDX-License-Identifier: MIT
#include "app/Configuration.h"
#include "app/MainForm.h"
#include "platform/window/Application.h"
#include "platform/window/StringList.h"
#include "tests/support/ScratchDirectory.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArrayList Lines(const TStringList& list) {
    QByteArrayList lines;
    for (const std::string& line : list.Lines())
        lines << QByteArray::fromStdString(line);
    return lines;
}

QByteArray Utf16(const QByteArray& latin1) {
    QByteArray out("\xFF\xFE", 2);
    for (char c : latin1)
        out.append(c).append('\0');
    return out;
}

struct Settings {
    QByteArray server = "127.0.0.1";
    QByteArray port = "50099";
    int mode = zmUdp;
};

} // namespace

class ConfigurationTest : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void lastMatchingLineDecides();
    void splitting_data();
    void splitting();
    void fileSelection_data();
    void fileSelection();
    void formReadsTheChosenFile_data();
    void formReadsTheChosenFile();
    void unreadableFiles_data();
    void unreadableFiles();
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
    const Settings d;
    QTest::newRow("server") << QByteArray("<ZLV-BUS> SERVER: 10.1.2.3") << QByteArray("10.1.2.3")
                            << d.port << d.mode;
    QTest::newRow("section and entry trimmed")
        << QByteArray("<  ZLV-BUS  >SERVER:10.1.2.3") << QByteArray("10.1.2.3") << d.port << d.mode;
    QTest::newRow("tabs and control bytes trimmed")
        << QByteArray("<\tZLV-BUS\x01>\x1fSERVER:\t10.1.2.3\x7f") << QByteArray("10.1.2.3\x7f")
        << d.port << d.mode;
    QTest::newRow("blank before <")
        << QByteArray(" <ZLV-BUS> SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("section in lower case")
        << QByteArray("<zlv-bus> SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("key in lower case")
        << QByteArray("<ZLV-BUS> server:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("blank before colon")
        << QByteArray("<ZLV-BUS> SERVER :10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("empty value") << QByteArray("<ZLV-BUS> SERVER:") << QByteArray("") << d.port
                                 << d.mode;
    QTest::newRow("second entry belongs to the value")
        << QByteArray("<ZLV-BUS> SERVER:10.1.2.3 IPPORT:4000") << QByteArray("10.1.2.3 IPPORT:4000")
        << d.port << d.mode;
    QTest::newRow("inner blank of a port stays")
        << QByteArray("<ZLV-BUS> IPPORT:  50 099  ") << d.server << QByteArray("50 099") << d.mode;
    QTest::newRow("non-breaking space stays")
        << QByteArray("<ZLV-BUS> IPPORT:4000\xA0") << d.server << QByteArray("4000\xA0") << d.mode;
    QTest::newRow("mode NEU") << QByteArray("<ZLV-BUS>MODUS:NEU") << d.server << d.port
                              << int(zmNeu);
    QTest::newRow("mode ALT with blanks")
        << QByteArray("<ZLV-BUS> MODUS: ALT ") << d.server << d.port << int(zmAlt);
    QTest::newRow("mode UDP") << QByteArray("<ZLV-BUS> MODUS:UDP") << d.server << d.port
                              << int(zmUdp);
    QTest::newRow("mode in lower case")
        << QByteArray("<ZLV-BUS> MODUS:neu") << d.server << d.port << d.mode;
    QTest::newRow("two mode words")
        << QByteArray("<ZLV-BUS> MODUS:NEU ALT") << d.server << d.port << d.mode;
    QTest::newRow("comment") << QByteArray("//<ZLV-BUS> MODUS:ALT") << d.server << d.port << d.mode;
    QTest::newRow("empty section")
        << QByteArray("<>SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("entry starts with >")
        << QByteArray("<ZLV-BUS>>SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("only the first > separates") << QByteArray("<ZLV-BUS> SERVER:10.1.2.3>more")
                                                << QByteArray("10.1.2.3>more") << d.port << d.mode;
    QTest::newRow("no >") << QByteArray("<ZLV-BUS SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("other section")
        << QByteArray("<ZN> SERVER:10.1.2.3") << d.server << d.port << d.mode;
    QTest::newRow("unknown key") << QByteArray("<ZLV-BUS> HOST:10.1.2.3") << d.server << d.port
                                 << d.mode;
    QTest::newRow("just <") << QByteArray("<") << d.server << d.port << d.mode;
}

void ConfigurationTest::lines() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, port);
    QFETCH(int, mode);
    TStringList list;
    list.SetText(line.toStdString());
    QCOMPARE(list.Count(), 1);

    Settings s;
    std::string actualServer = s.server.toStdString();
    std::string actualPort = s.port.toStdString();
    TZLVBusModus actualMode = zmUdp;
    WerteKonfigurationAus(list, actualServer, actualPort, actualMode);
    QCOMPARE(QByteArray::fromStdString(actualServer), server);
    QCOMPARE(QByteArray::fromStdString(actualPort), port);
    QCOMPARE(int(actualMode), mode);
}

void ConfigurationTest::lastMatchingLineDecides() {
    TStringList list;
    list.SetText("<ZLV-BUS> MODUS:ALT\n"
                 "<ZLV-BUS> SERVER:first\n"
                 "<ZLV-BUS> MODUS:neu\n"
                 "<ZLV-BUS> SERVER:second\n");
    std::string server, port = "50099";
    TZLVBusModus mode = zmUdp;
    WerteKonfigurationAus(list, server, port, mode);
    QCOMPARE(server, std::string("second"));
    QCOMPARE(port, std::string("50099"));
    QCOMPARE(mode, zmAlt);
}

void ConfigurationTest::splitting_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("last line without end") << QByteArray("a\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("empty lines") << QByteArray("\n\na") << QByteArrayList{"", "", "a"};
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << QByteArrayList{"a", "b"};
    QTest::newRow("high bytes") << QByteArray("\xE4\xF6\xFC\n") << QByteArrayList{"\xE4\xF6\xFC"};
}

void ConfigurationTest::splitting() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    TStringList list;
    list.SetText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    QCOMPARE(Lines(list), lines);
}

// Every line that begins with "<" and is not taken is named with its number
// and why; a mode word the reading does not take too. What the reading does
// is the same as without the check.
void ConfigurationTest::whatIsNotUnderstood_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("hints");
    QTest::addColumn<int>("understood");
    QTest::addColumn<bool>("modeSet");
    QTest::newRow("all understood")
        << QByteArray(
               "// bus\r\n<ZLV-BUS> SERVER: a\r\n<ZLV-BUS> IPPORT: 1\r\n<ZLV-BUS> MODUS: NEU")
        << QStringList{} << 3 << true;
    QTest::newRow("mode word in other case or language")
        << QByteArray("<ZLV-BUS> MODUS: neu\n<ZLV-BUS> MODUS: NEW\n")
        << QStringList{"1: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): not taken",
                       "2: MODUS \"NEW\" is not ALT, NEU or UDP (in capitals): not taken"}
        << 0 << false;
    QTest::newRow("INI style: nothing begins with <")
        << QByteArray("[ZLV-BUS]\nSERVER=10.0.0.7\nMODUS=NEU\n") << QStringList{} << 0 << false;
    QTest::newRow("section, key and bracket")
        << QByteArray("<ZLV-BUS SERVER: a\n<zlv-bus> SERVER: a\n<ZLV-BUS> PORT: 1\n"
                      "<ZLV-BUS> SERVER a\n<> MODUS: NEU\n")
        << QStringList{"1: no \">\" closes the section name",
                       "2: the section is \"zlv-bus\", not \"ZLV-BUS\"",
                       "3: \"PORT: 1\" is none of SERVER:, IPPORT:, MODUS:",
                       "4: \"SERVER a\" is none of SERVER:, IPPORT:, MODUS:",
                       "5: the section is \"\", not \"ZLV-BUS\""}
        << 0 << false;
    QTest::newRow("byte-order mark and blanks before the <")
        << QByteArray("\xEF\xBB\xBF<ZLV-BUS> SERVER: a\n  <ZLV-BUS> IPPORT: 1\n")
        << QStringList{"1: something stands before the \"<\" (a byte-order mark or blanks): "
                       "not taken",
                       "2: something stands before the \"<\" (a byte-order mark or blanks): "
                       "not taken"}
        << 0 << false;
    QTest::newRow("a mode word not taken sets nothing")
        << QByteArray("<ZLV-BUS> MODUS: neu\n")
        << QStringList{"1: MODUS \"neu\" is not ALT, NEU or UDP (in capitals): not taken"} << 0
        << false;
    QTest::newRow("a later line decides, an earlier bad word is still said")
        << QByteArray("<ZLV-BUS> MODUS: Alt\r\n<ZLV-BUS> MODUS: ALT\r\n")
        << QStringList{"1: MODUS \"Alt\" is not ALT, NEU or UDP (in capitals): not taken"} << 1
        << true;
}

void ConfigurationTest::whatIsNotUnderstood() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, hints);
    QFETCH(int, understood);
    QFETCH(bool, modeSet);
    TStringList lines;
    lines.SetText(text.toStdString());
    const KonfigurationsBefund befund = PruefeKonfiguration(lines);
    QStringList said;
    for (const KonfigurationsBefund::Hinweis& hinweis : befund.hinweise)
        said << QString("%1: %2").arg(hinweis.zeile).arg(QString::fromStdString(hinweis.warum));
    QCOMPARE(said, hints);
    QCOMPARE(befund.verstanden, understood);
    QCOMPARE(befund.modusGesetzt, modeSet);
}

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
    QTest::newRow("no argument, .ini exists")
        << "" << QStringList{".ini", "Quelt.ini"} << QStringList{} << ".ini";
    QTest::newRow("no argument") << "" << QStringList{} << QStringList{} << "Quelt.ini";
    QTest::newRow("argument ending in .ini gets another")
        << "demo.ini" << QStringList{"demo.ini", "demo.ini.ini"} << QStringList{} << "demo.ini.ini";
    QTest::newRow("path in a directory")
        << "conf/demo" << QStringList{"conf/demo.ini"} << QStringList{"conf"} << "conf/demo.ini";
}

void ConfigurationTest::fileSelection() {
    QFETCH(QString, argument);
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(QString, chosen);
    ScratchDirectory scratch;
    for (const QString& d : directories)
        QVERIFY(scratch.MakeDirectory(d));
    for (const QString& f : files)
        QVERIFY(scratch.Write(f, "x"));
    QCOMPARE(QString::fromStdString(KonfigurationsDateiName(argument.toStdString())), chosen);
}

// The whole reading, as the window does it when it is created.
void ConfigurationTest::formReadsTheChosenFile_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("mode");
    const QByteArray neu = "<ZLV-BUS> SERVER:10.0.0.7\r\n<ZLV-BUS> IPPORT:4711\r\n"
                           "<ZLV-BUS> MODUS:NEU\r\n";
    const Settings d;
    QTest::newRow("Quelt.ini") << ""
                               << "Quelt.ini" << neu << QByteArray("10.0.0.7") << QByteArray("4711")
                               << int(zmNeu);
    QTest::newRow("named by the argument")
        << "demo"
        << "demo.ini" << neu << QByteArray("10.0.0.7") << QByteArray("4711") << int(zmNeu);
    QTest::newRow("argument's file missing: no Quelt.ini either")
        << "demo"
        << "other.ini" << neu << d.server << d.port << d.mode;
    QTest::newRow("empty file") << ""
                                << "Quelt.ini" << QByteArray() << d.server << d.port << d.mode;
    QTest::newRow("comments and blank lines only")
        << ""
        << "Quelt.ini" << QByteArray("// bus\r\n\r\n   \r\n") << d.server << d.port << d.mode;
    QTest::newRow("byte-order mark hides the first line")
        << ""
        << "Quelt.ini" << QByteArray("\xEF\xBB\xBF") + neu << d.server << QByteArray("4711")
        << int(zmNeu);
    QTest::newRow("UTF-16 ends at its first zero byte")
        << ""
        << "Quelt.ini" << Utf16(neu) << d.server << d.port << d.mode;
    QTest::newRow("binary garbage")
        << ""
        << "Quelt.ini" << QByteArray("\x01<\xff>\x00<ZLV", 9) << d.server << d.port << d.mode;
}

void ConfigurationTest::formReadsTheChosenFile() {
    QFETCH(QString, argument);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, port);
    QFETCH(int, mode);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write(file, content));
    Application app({"velmora", argument.toStdString()});

    TMainForm form;
    QCOMPARE(QByteArray::fromStdString(form.ZLVBusServer), server);
    QCOMPARE(QByteArray::fromStdString(form.ZLVBusPort), port);
    QCOMPARE(int(form.ZLVBusModus), mode);
}

// Files that cannot be opened: the list raises, and the window keeps its
// defaults without a word.
void ConfigurationTest::unreadableFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("directory") << "directory";
    QTest::newRow("held for writing (fcntl)") << "fcntl";
    QTest::newRow("held for writing (flock)") << "flock";
    QTest::newRow("FIFO") << "fifo";
}

void ConfigurationTest::unreadableFiles() {
    QFETCH(QString, kind);
    ScratchDirectory scratch;
    const QByteArray path = scratch.Path("Quelt.ini").toLocal8Bit();
    int writer = -1;
    if (kind == "directory") {
        QVERIFY(scratch.MakeDirectory("Quelt.ini"));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind != "missing") {
        QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS:ALT\n"));
        writer = open(path.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
        if (kind == "fcntl") {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            QCOMPARE(fcntl(writer, F_OFD_SETLK, &lock), 0);
        } else {
            QCOMPARE(flock(writer, LOCK_EX), 0);
        }
    }

    TStringList list;
    QVERIFY_THROWS_EXCEPTION(EFOpenError, list.LoadFromFile("Quelt.ini"));
    QCOMPARE(list.Count(), 0);

    Application app;
    TMainForm form;
    QCOMPARE(form.ZLVBusModus, zmUdp);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.1"));
    QCOMPARE(form.ZLVBusPort, std::string("50099"));
    if (writer >= 0)
        close(writer);

    // Once the writer is gone, the same file is read.
    if (kind == "fcntl" || kind == "flock") {
        TMainForm later;
        QCOMPARE(later.ZLVBusModus, zmAlt);
    }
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
    lines.LoadFromFile(std::string(VELMORA_SOURCE_DIR "/examples/") + file.toStdString());
    std::string server = "unset";
    std::string port = "unset";
    TZLVBusModus modus = static_cast<TZLVBusModus>(-1);
    WerteKonfigurationAus(lines, server, port, modus);
    QCOMPARE(server, std::string("127.0.0.1"));
    QCOMPARE(port, std::string("50099"));
    QCOMPARE(int(modus), mode);
}

QTEST_MAIN(ConfigurationTest)
#include "tst_configuration.moc"
