// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/VirtualDisplay.h"

#include <QtTest>
#include <sys/stat.h>

namespace {

QByteArray NeuIni(quint16 port) {
    return "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " + QByteArray::number(port) +
           "\r\n<ZLV-BUS> MODUS: NEU\r\n";
}

// The clock on a real display: no platform forced, the log on, a runtime
// directory of the case's own, so that one case's clocks never meet
// another's.
QProcessEnvironment OnDisplay(const QString& display, const QString& runtime) {
    QProcessEnvironment environment = ProgramUnderTest::LogOn();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN"})
        environment.remove(name);
    environment.insert("DISPLAY", display);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    return environment;
}

// The lines the clock wrote that are not its start line.
QList<QByteArray> LinesAfterStart(const QByteArray& errors) {
    QList<QByteArray> lines;
    for (const QByteArray& line : errors.split('\n'))
        if (!line.isEmpty() &&
            !line.contains("velmora.config: velmora " VELMORA_VERSION " starting"))
            lines << line;
    return lines;
}

} // namespace

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void displayThatCannotBeOpened_data();
    void displayThatCannotBeOpened();
    void displayThatGoesAway();
    void windowDestroyedByAnotherProgram();
    void oneClockPerConfiguration();
};

void DisplayTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    VirtualDisplay probe;
    QVERIFY2(!probe.Name().isEmpty(),
             "Xvfb could not start an X server; scripts/install-deps.sh installs it");
}

// A display named but not there ends the clock at once, in one line, with
// the status a service manager can tell from a crash: no abort, no advice
// from Qt to reinstall.
void DisplayTest::displayThatCannotBeOpened_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("said");
    // A number that no X server of this test's has; the private namespace
    // hides the host's abstract sockets, the file socket is checked below.
    QTest::newRow("X11") << QStringList{"DISPLAY=:98"}
                         << QByteArray("velmora ends: the display :98 (X11) cannot be opened");
    QTest::newRow("Wayland without a compositor")
        << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=velmora-test-none"}
        << QByteArray("velmora ends: the display \"velmora-test-none\" (Wayland) cannot be "
                      "opened");
}

void DisplayTest::displayThatCannotBeOpened() {
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, said);
    QVERIFY2(!QFile::exists("/tmp/.X11-unix/X98"), "an X server is on :98 here");
    ScratchDirectory scratch;
    QProcessEnvironment settings = OnDisplay({}, scratch.Path("."));
    settings.remove("DISPLAY");
    for (const QString& setting : environment)
        settings.insert(setting.section('=', 0, 0), setting.section('=', 1));
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), settings);
    QVERIFY(clock.Finished(5000));
    QCOMPARE(clock.process.exitCode(), 2);
    const QList<QByteArray> lines = LinesAfterStart(clock.errors);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(said), clock.errors.constData());
}

// The X server goes while the clock runs: one line, status 3, and the line
// that says why the clock ended.
void DisplayTest::displayThatGoesAway() {
    ScratchDirectory scratch;
    BusServer server;
    QVERIFY(server.Listen());
    QVERIFY(scratch.Write("Quelt.ini", NeuIni(server.Port())));
    VirtualDisplay display;
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."),
                           OnDisplay(display.Name(), scratch.Path(".")));
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 1, 10000);
    display.End();
    QVERIFY(clock.Finished(10000));
    QCOMPARE(clock.process.exitCode(), 3);
    QVERIFY2(clock.errors.endsWith("velmora.config: velmora ends: the connection to the display " +
                                   display.Name().toUtf8() + " (X11) broke\n"),
             clock.errors.constData());
    QCOMPARE(clock.errors.count("velmora ends"), 1);
}

// Another X client destroys the clock's window: the clock ends in order,
// saying why, instead of running on without a window.
void DisplayTest::windowDestroyedByAnotherProgram() {
    QVERIFY2(QByteArray(DESTROY_WINDOW_PROGRAM) != "",
             "the helper was not built: install libxcb1-dev (scripts/install-deps.sh does)");
    ScratchDirectory scratch;
    BusServer server;
    QVERIFY(server.Listen());
    QVERIFY(scratch.Write("Quelt.ini", NeuIni(server.Port())));
    VirtualDisplay display;
    const QProcessEnvironment environment = OnDisplay(display.Name(), scratch.Path("."));
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."), environment);
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 1, 10000);

    ProgramUnderTest destroyer(DESTROY_WINDOW_PROGRAM, {QString::number(clock.process.processId())},
                               {}, environment);
    QVERIFY2(destroyer.Finished(10000), destroyer.errors.constData());
    QCOMPARE(destroyer.process.exitCode(), 0);
    QVERIFY(clock.Finished(10000));
    QVERIFY2(clock.process.exitCode() == 0, clock.errors.constData());
    QVERIFY2(clock.errors.endsWith("velmora.config: velmora ends: the window was destroyed by "
                                   "another program\n"),
             clock.errors.constData());
    QCOMPARE(clock.errors.count("velmora ends"), 1);
}

// A second start with the same configuration raises the first and ends
// before it connects; a clock of another file runs beside them.
void DisplayTest::oneClockPerConfiguration() {
    ScratchDirectory scratch;
    QVERIFY(QDir(scratch.Path(".")).mkpath("other"));
    QVERIFY(chmod(QFile::encodeName(scratch.Path(".")).constData(), 0700) == 0);
    BusServer server;
    QVERIFY(server.Listen());
    QVERIFY(scratch.Write("Quelt.ini", NeuIni(server.Port())));
    QVERIFY(scratch.Write("other/Quelt.ini", NeuIni(server.Port())));
    VirtualDisplay display;
    const QProcessEnvironment environment = OnDisplay(display.Name(), scratch.Path("."));

    ProgramUnderTest first(VELMORA_PROGRAM, {}, scratch.Path("."), environment);
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 1, 10000);
    // The same file, named another way.
    ProgramUnderTest second(VELMORA_PROGRAM, {scratch.Path("Quelt.ini")}, scratch.Path("other"),
                            environment);
    QVERIFY(second.Finished(5000));
    QCOMPARE(second.process.exitCode(), 0);
    QVERIFY2(second.errors.contains("velmora ends: a clock with this configuration runs already"),
             second.errors.constData());
    QTRY_VERIFY(first.errors.contains("another start with this configuration: the window comes "
                                      "to the front"));
    QCOMPARE(server.Accepted(), 1);

    ProgramUnderTest other(VELMORA_PROGRAM, {}, scratch.Path("other"), environment);
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 2, 10000);
    QCOMPARE(other.process.state(), QProcess::Running);
    QCOMPARE(first.process.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_display.moc"
