// SPDX-License-Identifier: MIT
// The configuration as the window reads it when it is created: the file it
// chooses, the settings it ends with and what its log says of files that
// cannot be read or are in use.
#include "app/Configuration.h"
#include "app/MainForm.h"
#include "platform/files/StringList.h"
#include "platform/window/Application.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ConfigurationFiles.h"
#include "tests/support/ScratchDirectory.h"

#include <QtTest>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray Utf16(const QByteArray& latin1) {
    QByteArray out("\xFF\xFE", 2);
    for (char c : latin1)
        out.append(c).append('\0');
    return out;
}

// The most memory this process has ever held, in KiB.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class ConfigurationFormTest : public QObject {
    Q_OBJECT

private slots:
    void formReadsTheChosenFile_data();
    void formReadsTheChosenFile();
    void unreadableFiles_data();
    void unreadableFiles();
    void formReadsAFileInUse_data();
    void formReadsAFileInUse();
};

// The whole reading, as the window does it when it is created.
void ConfigurationFormTest::formReadsTheChosenFile_data() {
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
    QTest::newRow("named with its ending")
        << "demo.ini"
        << "demo.ini" << neu << QByteArray("10.0.0.7") << QByteArray("4711") << int(zmNeu);
    QTest::newRow("argument's file missing: no Quelt.ini either")
        << "demo"
        << "other.ini" << neu << d.server << d.port << d.mode;
    QTest::newRow("empty file") << ""
                                << "Quelt.ini" << QByteArray() << d.server << d.port << d.mode;
    QTest::newRow("comments and blank lines only")
        << ""
        << "Quelt.ini" << QByteArray("// bus\r\n\r\n   \r\n") << d.server << d.port << d.mode;
    // As an editor on Windows saves it.
    QTest::newRow("byte-order mark before the first line")
        << ""
        << "Quelt.ini" << QByteArray("\xEF\xBB\xBF") + neu << QByteArray("10.0.0.7")
        << QByteArray("4711") << int(zmNeu);
    QTest::newRow("byte-order mark further in hides its line")
        << ""
        << "Quelt.ini" << neu + "\xEF\xBB\xBF<ZLV-BUS> MODUS:ALT\r\n"
        << QByteArray("10.0.0.7") << QByteArray("4711") << int(zmNeu);
    QTest::newRow("byte-order mark alone")
        << ""
        << "Quelt.ini" << QByteArray("\xEF\xBB\xBF") << d.server << d.port << d.mode;
    QTest::newRow("UTF-16 ends at its first zero byte")
        << ""
        << "Quelt.ini" << Utf16(neu) << d.server << d.port << d.mode;
    QTest::newRow("64 KiB exactly, the setting at its end")
        << ""
        << "Quelt.ini" << Padded(65536, "<ZLV-BUS> MODUS:NEU") << d.server << d.port << int(zmNeu);
    QTest::newRow("binary garbage")
        << ""
        << "Quelt.ini" << QByteArray("\x01<\xff>\x00<ZLV", 9) << d.server << d.port << d.mode;
}

void ConfigurationFormTest::formReadsTheChosenFile() {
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

// Files that cannot be read: the list raises, and the window keeps its
// defaults. A missing file is the usual way to run with the defaults and is
// not warned of; any other file was meant to say something, and the warning
// says why it does not and which mode follows. Nothing is read whole that
// is larger than the limit.
void ConfigurationFormTest::unreadableFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("warning"); // DIR for the directory; empty: none
    const QString unreadable =
        "DIR/Quelt.ini cannot be read (Not a regular file): the defaults apply; mode UDP, the "
        "default, follows";
    const QString tooLarge = "DIR/Quelt.ini is larger than 65536 bytes, the most a configuration "
                             "may hold, and is not read: the defaults apply; mode UDP, the "
                             "default, follows";
    QTest::newRow("missing") << "missing" << int(EFOpenError::Cause::Missing) << "";
    QTest::newRow("directory") << "directory" << int(EFOpenError::Cause::NotAFile) << unreadable;
    QTest::newRow("FIFO") << "fifo" << int(EFOpenError::Cause::NotAFile) << unreadable;
    QTest::newRow("one byte more than 64 KiB")
        << "65537" << int(EFOpenError::Cause::TooLarge) << tooLarge;
    QTest::newRow("300 MB") << "300M" << int(EFOpenError::Cause::TooLarge) << tooLarge;
}

void ConfigurationFormTest::unreadableFiles() {
    QFETCH(QString, kind);
    QFETCH(int, cause);
    QFETCH(QString, warning);
    ScratchDirectory scratch;
    const QByteArray path = scratch.Path("Quelt.ini").toLocal8Bit();
    if (kind == "directory") {
        QVERIFY(scratch.MakeDirectory("Quelt.ini"));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind == "65537") {
        QVERIFY(scratch.Write("Quelt.ini", Padded(65537, "<ZLV-BUS> MODUS:ALT\r\n")));
    } else if (kind == "300M") {
        // Sparse: it takes no room on the disk, only when it is read.
        QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS:ALT\r\n"));
        QFile file(scratch.Path("Quelt.ini"));
        QVERIFY(file.resize(300 * 1024 * 1024));
    }
    const long peakBefore = PeakKiB();

    TStringList list;
    try {
        LadeKonfiguration(list, "Quelt.ini");
        QFAIL("the file was loaded");
    } catch (const EFOpenError& error) {
        QCOMPARE(int(error.Why()), cause);
    }
    QCOMPARE(list.Count(), 0);
    // A file refused costs no memory of its size.
    QVERIFY2(PeakKiB() - peakBefore < 16 * 1024,
             qPrintable(QString::number(PeakKiB() - peakBefore)));

    Application app;
    CapturedLog log("velmora.config");
    TMainForm form;
    QCOMPARE(form.ZLVBusModus, zmUdp);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.1"));
    QCOMPARE(form.ZLVBusPort, std::string("50099"));
    const QStringList expected =
        warning.isEmpty() ? QStringList{}
                          : QStringList{QString(warning).replace("DIR", QDir::currentPath())};
    QCOMPARE(log.warnings, expected);
}

// The window's reading, with its own wait: a flock keeps nothing from it; a
// writer that holds on is waited for a second, then the file is read as it
// stands and the log warns that it may be half written.
void ConfigurationFormTest::formReadsAFileInUse_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QStringList>("warnings"); // DIR for the directory
    QTest::newRow("flock on a read-only descriptor") << "flock" << false << QStringList{};
    QTest::newRow("write lock held throughout")
        << "write" << true
        << QStringList{"DIR/Quelt.ini was still held for writing by another process after "
                       "1000 ms: read as it stood, perhaps half written"};
}

void ConfigurationFormTest::formReadsAFileInUse() {
    QFETCH(QString, how);
    QFETCH(bool, writable);
    QFETCH(QStringList, warnings);
    ScratchDirectory scratch;
    QVERIFY(scratch.Write("Quelt.ini", "<ZLV-BUS> MODUS:ALT\n<ZLV-BUS> SERVER: 10.0.0.7\n"));
    Holder holder(scratch.Path("Quelt.ini").toLocal8Bit(), how, writable);
    QVERIFY(holder.Taken());

    Application app;
    CapturedLog log("velmora.config");
    TMainForm form;
    QCOMPARE(form.ZLVBusModus, zmAlt);
    QCOMPARE(form.ZLVBusServer, std::string("10.0.0.7"));
    QCOMPARE(log.warnings, warnings.replaceInStrings("DIR", QDir::currentPath()));
}

QTEST_MAIN(ConfigurationFormTest)
#include "tst_configurationform.moc"
