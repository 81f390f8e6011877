// SPDX-License-Identifier: MIT
#include "platform/net/SocketException.h"
#include "tests/support/BusServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TelegramStream.h"

#include <QProcess>
#include <QtTest>

namespace {

// A loopback port that nothing listens on.
std::string Text(quint16 port) {
    return std::to_string(port);
}

} // namespace

class BusConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void connectsLogsOnAndSendsEverySecond_data();
    void connectsLogsOnAndSendsEverySecond();
    void refusedAttemptIsRetriedEverySecond();
    void reconnectsAfterTheServerCloses();
    void tickInTheOutcomePassWaitsForTheLogOn();
    void errorShowsOneBoxAndStopsTheRetry_data();
    void errorShowsOneBoxAndStopsTheRetry();
    void nameNotFoundShowsOneBoxAndIsRetried();
    void retryStoppedByAnErrorStaysStopped();
    void blankServerMakesNoAttempt_data();
    void blankServerMakesNoAttempt();
    void connectWaitKeepsTheWindowAliveAndEndsOnClose();
    void programFollowsItsConfigurationAndReconnects();
};

void BusConnectionTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void BusConnectionTest::connectsLogsOnAndSendsEverySecond_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("NEU") << int(zmNeu);
    QTest::newRow("ALT") << int(zmAlt);
}

void BusConnectionTest::connectsLogsOnAndSendsEverySecond() {
    QFETCH(int, mode);
    const auto modus = static_cast<TZLVBusModus>(mode);
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form =
        clock.Start(modus, "127.0.0.1", Text(server.Port()), RunningClock::kFastRetryMs);

    QTRY_COMPARE(server.Accepted(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), modus, 2), 4000);
    QVERIFY2(IsLogOnThenClock(server.Last(), modus, 2), server.Last().constData());
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QCOMPARE(clock.statusLog, QStringList{"ZLV-Bus ok!"});
    // Nothing is due for the retry while connected: it sleeps.
    QVERIFY(!form.ConnectTimer.Enabled());
    // Only mode UDP looks for the server.
    QCOMPARE(form.UDPZNServerSuche.State(), wsClosed);
    QVERIFY(clock.boxes.seen().empty());
}

void BusConnectionTest::refusedAttemptIsRetriedEverySecond() {
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", Text(ClosedPort()));

    QTRY_COMPARE_WITH_TIMEOUT(clock.attemptsEndedMs.size(), 3, 5000);
    const QString refused = "ZLV-Bus-Connect-Fehler #10061";
    QCOMPARE(clock.statusLog, (QStringList{refused, "ZLV-Bus aus!", refused, "ZLV-Bus aus!",
                                           refused, "ZLV-Bus aus!"}));
    QCOMPARE(clock.Status(), QString("ZLV-Bus aus!"));
    for (int i = 1; i < clock.attemptsEndedMs.size(); ++i) {
        const qint64 gap = clock.attemptsEndedMs[i] - clock.attemptsEndedMs[i - 1];
        QVERIFY2(gap >= 990, qPrintable(QString::number(gap))); // never before the second is up
    }
    QCOMPARE(form.ZLVBusClient.State(), wsClosed);
    QCOMPARE(form.UDPZNServerSuche.State(), wsClosed);
    QVERIFY(clock.boxes.seen().empty());
}

void BusConnectionTest::reconnectsAfterTheServerCloses() {
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, "127.0.0.1", Text(server.Port()), RunningClock::kFastRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 1), 4000);
    form.ZeilenLaenge = 0;

    // A partial line of the old connection is not continued on the next.
    server.connections[0]->write("ZLV:PART");
    server.connections[0]->flush();
    QTRY_COMPARE(form.ZeilenLaenge, 8);
    QVERIFY(!form.ConnectTimer.Enabled()); // asleep while connected
    server.connections[0]->disconnectFromHost();

    // The retry wakes at the loss and connects again. "ZLV-Bus aus!" may
    // last no longer than the fast retry: the sequence tells, not a moment.
    QTRY_COMPARE(server.Accepted(), 2);
    QTRY_COMPARE(clock.statusLog.size(), 3);
    QCOMPARE(form.ZeilenLaenge, 0);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 1), 3000);
    QCOMPARE(clock.statusLog, (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!", "ZLV-Bus ok!"}));
}

// A clock tick handled in the same pass of the connect wait as the outcome,
// after the connection is up but before the log-on has gone: its telegram is
// left out, so that the connection begins with the log-on.
void BusConnectionTest::tickInTheOutcomePassWaitsForTheLogOn() {
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", Text(server.Port()), 60000);
    auto connected = form.ZLVBusClient.OnSessionConnected;
    form.ZLVBusClient.OnSessionConnected = [&form, connected](TWSocket& sender,
                                                              std::uint16_t error) {
        connected(sender, error);
        form.SendeZLVBusUhr(9, 5, 3);
    };
    QCOMPARE(clock.Attempt(), QStringList{"ZLV-Bus ok!"});
    QTRY_VERIFY(!server.Last().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 1), 3000);
    QVERIFY2(!server.Last().contains("UHR:09:05:03"), server.Last().constData());
}

// A setting that can never work: one box, and the retry stops. The socket
// suite has every such setting in its table; here two go end to end through
// the window.
void BusConnectionTest::errorShowsOneBoxAndStopsTheRetry_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty port") << "127.0.0.1"
                                << ""
                                << "Connect: No Port Specified.";
    QTest::newRow("dotted address out of range")
        << "127.0.0.256"
        << "50099"
        << "connect: WSocketResolveHost: '127.0.0.256' Invalid IP address.";
    QTest::newRow("two entries of a configuration line: no host name has a blank")
        << "127.0.0.1 IPPORT:50099"
        << "50099"
        << "connect: WSocketResolveHost: '127.0.0.1 IPPORT:50099' Invalid Hostname.";
    QTest::newRow("link-local address without its card")
        << "fe80::1"
        << "50099"
        << "connect: WSocketResolveHost: 'fe80::1' Invalid IP address: a link-local address "
           "needs its network card, as in fe80::1%eth0.";
}

void BusConnectionTest::errorShowsOneBoxAndStopsTheRetry() {
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, text);
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, server.toStdString(), port.toStdString(), RunningClock::kFastRetryMs);
    QTRY_COMPARE(clock.boxes.seen().size(), std::size_t{1});
    QCOMPARE(clock.boxes.seen()[0].caption, QString("Velmora"));
    QCOMPARE(clock.boxes.seen()[0].text, text);
    // A retry that went on would have shown a box for each of ten more
    // retry intervals.
    int intervals = 0;
    QTimer interval;
    QObject::connect(&interval, &QTimer::timeout, [&] { ++intervals; });
    interval.start(RunningClock::kFastRetryMs);
    QTRY_VERIFY(intervals >= 10);
    QCOMPARE(clock.boxes.seen().size(), std::size_t{1});
    QVERIFY(!form.ConnectTimer.Enabled());
    QCOMPARE(form.ZLVBusClient.State(), wsClosed);
    QVERIFY(clock.attemptsEndedMs.isEmpty());
    QCOMPARE(clock.Status(), QString());
    QTRY_VERIFY(form.LetzteSekunde >= 0); // and the clock goes on
}

// A name that is not found may be a typing mistake, which the user must see,
// or one that appears later: one box, and the retry goes on behind it, with
// the number in the status line, while the box waits for the user and after.
void BusConnectionTest::nameNotFoundShowsOneBoxAndIsRetried() {
    RunningClock clock;
    // The box waits in its own message loop, as for a user away from the
    // screen, until three more attempts have failed behind it.
    qsizetype statusAtBox = -1;
    clock.boxes.onBox = [&](const MessageBoxWatcher::Box&) {
        statusAtBox = clock.statusLog.size();
        return false;
    };
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (statusAtBox >= 0 && clock.statusLog.size() >= statusAtBox + 6)
            MessageBoxWatcher::CloseAll();
    });
    closer.start(RunningClock::kFastRetryMs);
    // A well-formed name that nobody has.
    TMainForm& form =
        clock.Start(zmNeu, "velmora-nosuch.invalid", "50099", RunningClock::kFastRetryMs);

    QTRY_VERIFY(statusAtBox >= 0 && MessageBoxWatcher::OpenBoxes() == 0);
    QTRY_VERIFY(clock.statusLog.size() >= statusAtBox + 12);
    const qsizetype attempts = clock.statusLog.size() / 2;
    QCOMPARE(clock.statusLog.mid(0, attempts * 2),
             RunningClock::Failed("ZLV-Bus-Connect-Fehler #11001", static_cast<int>(attempts)));
    QCOMPARE(clock.boxes.seen().size(), std::size_t{1});
    QCOMPARE(clock.boxes.seen()[0].caption, QString("Velmora"));
    QCOMPARE(clock.boxes.seen()[0].text,
             QString("connect: WSocketResolveHost: Cannot convert host address "
                     "'velmora-nosuch.invalid', Error #11001."));
    QVERIFY(form.ConnectTimer.Enabled());
}

// An error has stopped the retry; a connection made afterwards (as a
// discovery reply makes one) and lost does not start it again.
void BusConnectionTest::retryStoppedByAnErrorStaysStopped() {
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", "0", 60000);
    QVERIFY_THROWS_EXCEPTION(ESocketException, form.ConnectTimerTimer(form.ConnectTimer));
    QVERIFY(!form.ConnectTimer.Enabled());

    BusServer server;
    QVERIFY(server.Accept(form));
    server.Stop();
    QTRY_COMPARE(form.ZLVBusClient.State(), wsClosed);
    QCOMPARE(clock.Status(), QString("ZLV-Bus aus!"));
    QVERIFY(!form.ConnectTimer.Enabled());
}

void BusConnectionTest::blankServerMakesNoAttempt_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("server");
    for (const auto& [name, mode] :
         {std::pair{"NEU", zmNeu}, std::pair{"ALT", zmAlt}, std::pair{"UDP", zmUdp}}) {
        QTest::addRow("%s empty", name) << int(mode) << "";
        QTest::addRow("%s blanks and controls", name) << int(mode) << " \t\r\n ";
    }
}

void BusConnectionTest::blankServerMakesNoAttempt() {
    QFETCH(int, mode);
    QFETCH(QString, server);
    BusServer listener;
    QVERIFY(listener.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(static_cast<TZLVBusModus>(mode), server.toStdString(),
                                  Text(listener.Port()), RunningClock::kFastRetryMs);
    int connectTicks = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [&](TTimer& sender) {
        tick(sender);
        ++connectTicks;
    };

    QTRY_VERIFY(connectTicks >= 5);
    QCOMPARE(listener.Accepted(), 0);
    QCOMPARE(form.ZLVBusClient.State(), wsClosed);
    QCOMPARE(form.UDPZNServerSuche.State(), wsClosed);
    QVERIFY(clock.statusLog.isEmpty());
    QCOMPARE(clock.Status(), QString());
    QVERIFY(clock.boxes.seen().empty());
    QVERIFY(form.ConnectTimer.Enabled());
}

// A server that never answers: each attempt waits until the connect gives
// up. The test acts from inside such a wait, as a user would: the clock
// ticks, the window answers, and closing it ends the program without a log-on.
void BusConnectionTest::connectWaitKeepsTheWindowAliveAndEndsOnClose() {
    SilentServer silent;
    QVERIFY(silent.Port() != 0);
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, "127.0.0.1", Text(silent.Port()), RunningClock::kFastRetryMs);

    // Once the display has shown a new second during a wait, the window is
    // resized; if the same wait still goes on at the next look, it is closed.
    enum { WatchDisplay, WatchSize, Closed } step = WatchDisplay;
    int secondAtWaitStart = -1;
    TSocketState stateAtClose = wsInvalidState;
    QSize sizeInWait;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool waiting = form.ZLVBusClient.State() == wsConnecting;
        if (!waiting) {
            secondAtWaitStart = -1;
            step = step == WatchSize ? WatchDisplay : step;
            return;
        }
        if (secondAtWaitStart < 0)
            secondAtWaitStart = form.LetzteSekunde;
        if (step == WatchDisplay && form.LetzteSekunde != secondAtWaitStart) {
            form.resize(400, 120);
            step = WatchSize;
        } else if (step == WatchSize) {
            sizeInWait = form.size();
            stateAtClose = form.ZLVBusClient.State();
            step = Closed;
            form.close();
        }
    });
    watch.start(20);
    QVERIFY(clock.RunUntilClosed());
    QCOMPARE(step, Closed);
    QCOMPARE(stateAtClose, wsConnecting);
    QCOMPARE(sizeInWait, QSize(400, 120));
    QVERIFY(!form.IniListe);
    // No outcome for the last attempt, and nothing was sent; the attempts
    // before it gave up unanswered.
    QCOMPARE(form.ZLVBusClient.State(), wsConnecting);
    QCOMPARE(form.ZLVBusClient.PendingSendBytes(), std::size_t{0});
    for (const QString& status : clock.statusLog)
        QVERIFY2(status == "ZLV-Bus-Connect-Fehler #10060" || status == "ZLV-Bus aus!",
                 qPrintable(status));
}

// The program as a user starts it, with a configuration file in mode NEU; the
// server goes away and comes back on the same port.
void BusConnectionTest::programFollowsItsConfigurationAndReconnects() {
    BusServer server;
    QVERIFY(server.Listen());
    const quint16 port = server.Port();
    ScratchDirectory scratch;
    QVERIFY(scratch.Write(
        "neu.ini", "<ZLV-BUS> SERVER: 127.0.0.1\r\n<ZLV-BUS> IPPORT: " + QByteArray::number(port) +
                       "\r\n<ZLV-BUS> MODUS: NEU\r\n"));
    ProgramUnderTest program(VELMORA_PROGRAM, {"neu"}, scratch.Path("."));
    QVERIFY(program.process.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 1), 6000);
    server.Stop();
    // The clock has seen the server go and tried at least once in vain.
    QTRY_VERIFY_WITH_TIMEOUT(program.errors.contains("failed with 10061"), 3000);
    BusServer restarted;
    QVERIFY(restarted.Listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(restarted.Last(), zmNeu, 1), 6000);
    QCOMPARE(restarted.Accepted(), 1);

    QCOMPARE(program.process.state(), QProcess::Running);
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(5000));
}

QTEST_MAIN(BusConnectionTest)
#include "tst_busconnection.moc"
