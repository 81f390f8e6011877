// SPDX-License-Identifier: MIT
#include "bus/KnownServer.h"

#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <sys/stat.h>

// Saving and loading run on real files below a temporary directory that goes away with each test;
// whereItLives() only asks for a path and touches no file.
class KnownServerTest : public QObject {
    Q_OBJECT

private slots:
    void writtenThenRead();
    void whatIsNoServer_data();
    void whatIsNoServer();
    void whereItLives_data();
    void whereItLives();
    void unwritablePlaceSaysWhy();
};

namespace {

// Serves both as what is saved and as what must come back, so the two cannot drift apart.
DiscoveryGate::Server Plant() {
    DiscoveryGate::Server server;
    inet_pton(AF_INET, "10.78.0.2", &server.address);
    server.port = 50099;
    server.card = "enp3s0";
    return server;
}

} // namespace

// The directories are made as needed, for this user only; the file is read
// back as it was written.
void KnownServerTest::writtenThenRead() {
    QTemporaryDir dir;
    // Neither "state" nor "velmora" exists yet, so Save() has to make both.
    const QString path = dir.filePath("state/velmora/known-server");
    const KnownServerFile file(path.toStdString());
    QCOMPARE(QString::fromStdString(file.Save(Plant())), QString());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Pins the format to the byte: address, port and card with one space between them and a
    // newline at the end.
    QCOMPARE(written.readAll(), QByteArray("10.78.0.2 50099 enp3s0\n"));
    // Qt keeps one hex digit per class of user, the last two being group and others. 0x0077 thus
    // picks out all their rights, and none may be set.
    QCOMPARE(QFileInfo(dir.filePath("state/velmora")).permissions() & 0x0077,
             QFileDevice::Permissions());
    const KnownServerFile::Loaded loaded = file.Load();
    QVERIFY(loaded.server);
    QVERIFY(*loaded.server == Plant());
    // Compared separately, so the test does not depend on whether == looks at the card.
    QCOMPARE(QString::fromStdString(loaded.server->card), QString("enp3s0"));
    QVERIFY(loaded.problem.empty());
}

// Whatever the file holds, it is a server or nothing, and it never waits: a
// FIFO in its place is not read.
void KnownServerTest::whatIsNoServer_data() {
    QTest::addColumn<QString>("kind"); // "file", "fifo", "directory", "none"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    QTest::newRow("none yet") << "none" << QByteArray() << "";
    QTest::newRow("empty") << "file" << QByteArray() << "not understood";
    QTest::newRow("port 0") << "file" << QByteArray("10.78.0.2 0 enp3s0\n") << "not understood";
    // One more than the 65535 that fits a 16-bit port.
    QTest::newRow("port too large")
        << "file" << QByteArray("10.78.0.2 65536 enp3s0\n") << "not understood";
    QTest::newRow("no address") << "file" << QByteArray("10.78.0.300 50099 enp3s0\n")
                                << "not understood";
    // Sixteen letters; Linux allows a network interface name fifteen, plus the closing zero.
    QTest::newRow("a card name too long")
        << "file" << QByteArray("10.78.0.2 50099 abcdefghijklmnop\n") << "not understood";
    QTest::newRow("more behind") << "file" << QByteArray("10.78.0.2 50099 enp3s0 x\n")
                                 << "not understood";
    // The length is judged before the content: blanks alone would otherwise be reported as not
    // understood.
    QTest::newRow("too long") << "file" << QByteArray(200, ' ') << "longer than 128 bytes";
    QTest::newRow("a directory") << "directory" << QByteArray() << "not a file";
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "not a file";
}

void KnownServerTest::whatIsNoServer() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath("known-server");
    if (kind == "file") {
        // Lives in this block only. Its destructor writes out and closes the file before Load()
        // looks at it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("known-server"));
    } else if (kind == "fifo") {
        // Opening a FIFO for reading normally blocks until somebody writes, so a Load() that did
        // not look at the kind of file first would hang here.
        QCOMPARE(mkfifo(qPrintable(path), 0600), 0);
    }
    const KnownServerFile::Loaded loaded = KnownServerFile(path.toStdString()).Load();
    QVERIFY(!loaded.server);
    QCOMPARE(QString::fromStdString(loaded.problem), problem);
}

// The user unit's state directory first, then the base directory rules.
void KnownServerTest::whereItLives_data() {
    QTest::addColumn<QByteArray>("stateDirectory");
    QTest::addColumn<QByteArray>("xdgStateHome");
    QTest::addColumn<QString>("path");
    // Under the unit the file lies directly in the given directory, without a "velmora" level of
    // its own, and XDG_STATE_HOME does not matter.
    QTest::newRow("under the unit")
        << QByteArray("/run/u/velmora") << QByteArray("/x") << "/run/u/velmora/known-server";
    QTest::newRow("XDG_STATE_HOME")
        << QByteArray() << QByteArray("/x") << "/x/velmora/known-server";
    // The XDG base directory rules demand absolute paths, so "x" is passed over and the default
    // below HOME is used.
    QTest::newRow("a relative XDG_STATE_HOME is ignored")
        << QByteArray() << QByteArray("x") << "/home/op/.local/state/velmora/known-server";
    QTest::newRow("the default") << QByteArray() << QByteArray()
                                 << "/home/op/.local/state/velmora/known-server";
}

void KnownServerTest::whereItLives() {
    QFETCH(QByteArray, stateDirectory);
    QFETCH(QByteArray, xdgStateHome);
    QFETCH(QString, path);
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/op");
    qputenv("STATE_DIRECTORY", stateDirectory);
    qputenv("XDG_STATE_HOME", xdgStateHome);
    // Only stored here and compared after the environment is put back: QCOMPARE returns on a
    // mismatch and would leave the changed variables to later tests.
    const QString actual = QString::fromStdString(KnownServerFile().Path());
    qputenv("HOME", home);
    qunsetenv("STATE_DIRECTORY");
    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(actual, path);
}

void KnownServerTest::unwritablePlaceSaysWhy() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("state"));
    // A plain file in the path stops the directories from being made even for root, whom missing
    // write permission would not stop.
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the directory should be
    blocker.close();
    const KnownServerFile file(dir.filePath("state/velmora/known-server").toStdString());
    // Save() reports failure through its text, so anything but an empty one will do; the wording
    // depends on the system.
    QVERIFY(!file.Save(Plant()).empty());
    QVERIFY(!file.Load().server);
}

QTEST_MAIN(KnownServerTest)
#include "tst_knownserver.moc"
