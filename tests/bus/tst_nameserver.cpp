// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/NameServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SocketEvents.h"
#include "tests/support/TelegramStream.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

constexpr const char* kBusName = "bus.velmora.test";
constexpr const char* kLateName = "late.velmora.test";

// Each lookup waits four seconds for a name server that does not answer:
// well beyond the clock's 1.5 s of patience, however busy the machine.
const QByteArray kResolvConf = "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
const QByteArray kNsswitchConf = "hosts: files dns\n";
const QByteArray kHosts = "127.0.0.1 localhost\n";

// The ids of this process's threads.
QSet<QString> Threads() {
    const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace

// Host names are looked up through a name server of the test's own, in a
// network and a mount namespace of the suite's own.
class NameServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void silentNameServerIsRetriedWhileTheDisplayTicks();
    void silentNameServerIsSaidWithinTheAttempt();
    void lastAnswerBridgesTheNameServer_data();
    void lastAnswerBridgesTheNameServer();
    void lateNameIsConnectedOnceKnown();
    void boxOfALateNameClosesOnceConnected();
    void socketEndedDuringItsLookup_data();
    void socketEndedDuringItsLookup();

private:
    QTemporaryDir files_;
};

void NameServerTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    const QString mounted = UseResolverFiles(files_.path(), kResolvConf, kNsswitchConf, kHosts);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
}

// The name server does not answer, as at boot before the network is up: the
// display goes on ticking while the name is looked up, the attempt fails
// with 11002 and is tried again, and once the name server answers the clock
// connects to the address it gives.
void NameServerTest::silentNameServerIsRetriedWhileTheDisplayTicks() {
    NameServer names;
    QVERIFY(names.Listen());
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, kBusName, std::to_string(server.Port()));
    QSet<int> secondsShownInWait;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.ZLVBusClient.State() == wsConnecting)
            secondsShownInWait << form.LetzteSekunde;
    });
    watch.start(20);

    QCOMPARE(clock.Attempt(), RunningClock::Failed("ZLV-Bus-Connect-Fehler #11002"));
    QVERIFY(names.queries > 0);
    QVERIFY2(secondsShownInWait.size() >= 2,
             qPrintable(QString("%1 seconds shown").arg(secondsShownInWait.size())));
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());

    names.mode = NameServer::Mode::Answer;
    clock.Attempt();
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 0));
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QVERIFY(clock.boxes.seen().empty());
}

// A name the name server has never answered, and it stays silent far longer
// than an attempt may last: each attempt gives up on the lookup within its
// time and says 11002, the lookup goes on (one at a time, not one for each
// attempt), and the log and the tooltip say how long the name server has
// been silent.
void NameServerTest::silentNameServerIsSaidWithinTheAttempt() {
    NameServer names;
    QVERIFY(names.Listen());
    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "new.velmora.test", "50099", RunningClock::kFastRetryMs);
    QStringList hints; // the tooltip's first line as each attempt ended
    auto ended = form.ZLVBusClient.OnSessionConnected;
    form.ZLVBusClient.OnSessionConnected = [&, ended](TWSocket& sender, std::uint16_t error) {
        ended(sender, error);
        hints << QString::fromStdString(form.Status.Hint()).section('\n', 0, 0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(clock.attemptsEndedMs.size() >= 3, 15000);
    QCOMPARE(clock.statusLog.mid(0, 6), RunningClock::Failed("ZLV-Bus-Connect-Fehler #11002", 3));
    // A lookup waits four seconds for the silent name server, from the
    // first tick a second after the start; the first attempt ended long
    // before that, within its own time limit.
    QVERIFY2(
        clock.attemptsEndedMs.first() < 1000 + 4000,
        qPrintable(QString("first attempt ended at %1 ms").arg(clock.attemptsEndedMs.first())));
    const QStringList silent = log.lines.filter("the name server has not answered for ");
    QVERIFY2(!silent.isEmpty(), qPrintable(log.lines.join('\n')));
    QVERIFY(silent.first().contains("the lookup of new.velmora.test goes on"));
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY2(!hints.isEmpty() && hints.first().contains("; the name server has not answered for "),
             qPrintable(hints.join('\n')));
    QVERIFY(clock.boxes.seen().empty());
}

// The name server falls silent, or fails, while the clock is connected; then
// the server restarts. The clock connects again at the pace it would without
// a name, to the address the name server gave before, and says so.
void NameServerTest::lastAnswerBridgesTheNameServer_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("logged");
    QTest::newRow("silent") << int(NameServer::Mode::Silent)
                            << "the name server does not answer within the connect time for "
                               "bus.velmora.test: trying the addresses it gave before, 127.0.0.1";
    QTest::newRow("failing") << int(NameServer::Mode::Failure)
                             << "the name server fails with 11002 (Non-authoritative host not "
                                "found: the name server cannot answer now) for "
                                "bus.velmora.test: trying the addresses it gave before, "
                                "127.0.0.1";
}

void NameServerTest::lastAnswerBridgesTheNameServer() {
    QFETCH(int, mode);
    QFETCH(QString, logged);
    CapturedLog log("velmora.bus");
    NameServer names;
    QVERIFY(names.Listen());
    names.mode = NameServer::Mode::Answer;
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    clock.Start(zmNeu, kBusName, std::to_string(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 0), 5000);

    names.mode = NameServer::Mode(mode);
    const quint16 port = server.Port();
    server.Stop();
    QVERIFY(server.Listen(QHostAddress::LocalHost, port));
    QElapsedTimer restarted;
    restarted.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() == 2 && IsLogOnThenClock(server.Last(), zmNeu, 0),
                             10000);
    qInfo("logged on again %lld ms after the restart", restarted.elapsed());
    QCOMPARE(log.lines.filter("trying the addresses it gave before"), QStringList{logged});
    QVERIFY(!clock.statusLog.contains("ZLV-Bus-Connect-Fehler #11002"));
}

// The name is not known at first (the name server says so, as before a VPN
// is up): its box once, the retry goes on, and the clock connects as soon as
// the name appears. Once a connection was made, the name that goes again
// shows its box again.
void NameServerTest::lateNameIsConnectedOnceKnown() {
    NameServer names;
    QVERIFY(names.Listen());
    names.mode = NameServer::Mode::NotFound;
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    clock.Start(zmNeu, kLateName, std::to_string(server.Port()), RunningClock::kFastRetryMs);
    const QStringList notFound = RunningClock::Failed("ZLV-Bus-Connect-Fehler #11001", 3);
    QTRY_VERIFY(clock.statusLog.size() >= notFound.size());
    QCOMPARE(clock.statusLog.mid(0, notFound.size()), notFound);

    QVERIFY(WriteHosts(files_.path(), kHosts + "127.0.0.1 " + kLateName + "\n"));
    QElapsedTimer known;
    known.start();
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 0));
    qInfo("logged on %lld ms after the name became known", known.elapsed());
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QCOMPARE(clock.boxes.seen().size(), std::size_t{1});
    QCOMPARE(clock.boxes.seen()[0].text,
             QString("connect: WSocketResolveHost: Cannot convert host address "
                     "'late.velmora.test', Error #11001."));

    QVERIFY(WriteHosts(files_.path(), kHosts));
    server.Stop();
    QTRY_COMPARE(clock.boxes.seen().size(), std::size_t{2});
    QCOMPARE(clock.boxes.seen()[1].text, clock.boxes.seen()[0].text);
}

// The box of a name not found waits for a user away from the screen; the
// name becomes known behind it. Once the clock is connected, the box closes
// by itself: what it says is no longer so.
void NameServerTest::boxOfALateNameClosesOnceConnected() {
    NameServer names;
    QVERIFY(names.Listen());
    names.mode = NameServer::Mode::NotFound;
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    bool hostsWritten = false;
    clock.boxes.onBox = [&](const MessageBoxWatcher::Box&) {
        hostsWritten = WriteHosts(files_.path(), kHosts + "127.0.0.1 " + kLateName + "\n");
        return false;
    };
    // Only so that a box that stays open fails the test rather than hang it.
    bool closedByTheTest = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        closedByTheTest = MessageBoxWatcher::OpenBoxes() > 0;
        MessageBoxWatcher::CloseAll();
    });
    bound.start(60000);
    clock.Start(zmNeu, kLateName, std::to_string(server.Port()), RunningClock::kFastRetryMs);

    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmNeu, 0), 20000);
    QTRY_COMPARE(MessageBoxWatcher::OpenBoxes(), 0);
    QVERIFY(!closedByTheTest);
    QVERIFY(hostsWritten);
    QCOMPARE(clock.boxes.seen().size(), std::size_t{1});
    QCOMPARE(clock.boxes.seen()[0].text,
             QString("connect: WSocketResolveHost: Cannot convert host address "
                     "'late.velmora.test', Error #11001."));
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QVERIFY(!clock.app.ErrorBoxOpen());
}

// The socket is closed or destroyed while its name is being looked up, or
// from the handler of the lookup's 11002 outcome. Nothing reaches it after
// that, not even once the lookup has ended, and the next attempt connects.
void NameServerTest::socketEndedDuringItsLookup_data() {
    QTest::addColumn<bool>("inOutcomeHandler");
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("silent name server, closed") << false << false << QStringList{"closed 0"};
    QTest::newRow("silent name server, destroyed") << false << true << QStringList{};
    QTest::newRow("11002, closed by its handler")
        << true << false << QStringList{"connected 11002", "closed 0"};
    QTest::newRow("11002, destroyed by its handler")
        << true << true << QStringList{"connected 11002"};
}

void NameServerTest::socketEndedDuringItsLookup() {
    QFETCH(bool, inOutcomeHandler);
    QFETCH(bool, destroy);
    QFETCH(QStringList, events);
    NameServer names;
    QVERIFY(names.Listen());
    names.mode = inOutcomeHandler ? NameServer::Mode::Failure : NameServer::Mode::Silent;
    BusServer server;
    QVERIFY(server.Listen());
    SocketEvents seen;
    auto socket = std::make_unique<TcpClient>();
    const auto connect = [&] {
        socket->SetAddr(kBusName);
        socket->SetPort(std::to_string(server.Port()));
        socket->Connect();
    };
    const auto end = [&](TWSocket& sender) {
        if (destroy)
            socket.reset();
        else
            sender.Close();
    };
    seen.Attach(*socket);
    if (inOutcomeHandler) {
        socket->OnSessionConnected = [&](TWSocket& sender, std::uint16_t error) {
            seen.Add(sender, "connected " + QString::number(error));
            end(sender);
        };
    }

    const QSet<QString> before = Threads();
    connect();
    const QSet<QString> lookup = Threads() - before; // empty if it has ended already
    if (inOutcomeHandler) {
        QTRY_VERIFY(!seen.log.isEmpty());
    } else {
        QTRY_VERIFY(names.queries > 0);
        QVERIFY(!lookup.isEmpty()); // it waits for an answer that does not come
        QCOMPARE(socket->State(), wsConnecting);
        end(*socket);
    }
    QCOMPARE(seen.log, events);
    QCOMPARE(!socket, destroy);

    // Whatever the ended lookup hands back is handled, and goes nowhere.
    QTRY_VERIFY_WITH_TIMEOUT(!Threads().intersects(lookup), 15000);
    QCoreApplication::processEvents();
    QCOMPARE(seen.log, events);
    QCOMPARE(server.Accepted(), 0);

    names.mode = NameServer::Mode::Answer;
    if (destroy)
        socket = std::make_unique<TcpClient>();
    seen.Attach(*socket); // the next attempt is only watched
    connect();
    QTRY_COMPARE(seen.log, events + QStringList{"connected 0"});
    QTRY_COMPARE(server.Accepted(), 1);
    QCOMPARE(socket->State(), wsConnected);
}

QTEST_MAIN(NameServerTest)
#include "tst_nameserver.moc"
