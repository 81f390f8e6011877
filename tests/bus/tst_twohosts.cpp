// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/OwnDescriptor.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SecondHost.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/ZNResponder.h"
#include "tools/monitor/Monitor.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>

namespace {

// The far host's end of the pair: taking its address away makes the host
// vanish as a pulled cable or a crash does, with nothing that answers or
// resets.
const QStringList kFarAddress{QString(SecondHost::kThereAddress) + "/24", "dev", "velmora1"};

// What the TCP socket of this process with that local port has given the
// system and its peer has not acknowledged yet; -1 when there is none.
int UnacknowledgedBytes(int localPort) {
    const int descriptor = DescriptorWithLocalPort(localPort);
    int queued = 0;
    return descriptor >= 0 && ioctl(descriptor, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

} // namespace

// The clock on one host, the bus server and its discovery responder on
// another: the server the clock connects to is the reply's sender.
class TwoHostsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectsToTheHostThatAnswered();
    void forbiddenRouteIsRetriedUntilLifted_data();
    void forbiddenRouteIsRetriedUntilLifted();
    void lostPathIsNoticedAndNoOldTelegramArrives_data();
    void lostPathIsNoticedAndNoOldTelegramArrives();
    void serverWithShutWindowThatVanishesIsNoticed();

private:
    std::unique_ptr<SecondHost> host_;
};

void TwoHostsTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // The pair and its routes must not reach any other suite.
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    host_ = std::make_unique<SecondHost>();
    const QString created = host_->Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
}

void TwoHostsTest::cleanupTestCase() {
    host_.reset();
}

void TwoHostsTest::connectsToTheHostThatAnswered() {
    std::unique_ptr<ZNResponder> responder;
    BusServer server;
    bool listening = false;
    const QString inside = host_->Inside([&] {
        responder = std::make_unique<ZNResponder>();
        listening = server.Listen(QHostAddress::AnyIPv4);
    });
    QVERIFY2(inside.isEmpty(), qPrintable(inside));
    QVERIFY(responder->Bound());
    QVERIFY(listening);
    responder->reply = "ZNSERVERPORT:" + QByteArray::number(server.Port()) + "\r\n";

    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");

    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 1, 3500);
    QCOMPARE(form.ZLVBusServer, std::string(SecondHost::kThereAddress));
    QCOMPARE(form.ZLVBusPort, std::to_string(server.Port()));
    QCOMPARE(responder->probes.first().data, QByteArray("ZNSERVER?"));
    QCOMPARE(responder->probes.first().sender, QHostAddress(SecondHost::kHereAddress));
    QCOMPARE(server.connections[0]->peerAddress(), QHostAddress(SecondHost::kHereAddress));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmUdp, 1), 3000);
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
}

// A route on the clock's host forbids the server for a while: every attempt
// fails at once with its number and the retry goes on, until the route is
// lifted and the clock connects.
void TwoHostsTest::forbiddenRouteIsRetriedUntilLifted_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("failure");
    QTest::newRow("prohibit") << "prohibit"
                              << "ZLV-Bus-Connect-Fehler #10013";
    QTest::newRow("blackhole") << "blackhole"
                               << "ZLV-Bus-Connect-Fehler #10022";
}

void TwoHostsTest::forbiddenRouteIsRetriedUntilLifted() {
    QFETCH(QString, route);
    QFETCH(QString, failure);
    BusServer server;
    bool listening = false;
    QVERIFY(host_->Inside([&] { listening = server.Listen(QHostAddress::AnyIPv4); }).isEmpty());
    QVERIFY(listening);
    const QStringList forbidden{route, QString(SecondHost::kThereAddress) + "/32"};
    QString error = RunIp(QStringList{"route", "add"} + forbidden);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto lift = qScopeGuard([&] { RunIp(QStringList{"route", "del"} + forbidden); });

    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(server.Port()));
    QCOMPARE(clock.Attempt(2), RunningClock::Failed(failure, 2));
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());

    lift.dismiss();
    error = RunIp(QStringList{"route", "del"} + forbidden);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    clock.Attempt();
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 0));
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
}

// The path to the server is lost while connected, for longer than any
// telegram may be late, then comes back: the server's host vanishes (nothing
// answers, nothing resets), or a route on the clock's host takes everything
// toward it, which leaves the clock's data unsent rather than unacknowledged.
// The clock notices within seconds, drops what it had queued, and once the
// path is back logs on afresh: no telegram reaches the server more than 5 s
// after the start of the second it names.
void TwoHostsTest::lostPathIsNoticedAndNoOldTelegramArrives_data() {
    QTest::addColumn<bool>("onServerHost");
    QTest::addColumn<QStringList>("lose");
    QTest::addColumn<QStringList>("restore");
    const QStringList route{QString(SecondHost::kThereAddress) + "/32"};
    QTest::newRow("host vanishes") << true << QStringList{"addr", "del"} + kFarAddress
                                   << QStringList{"addr", "add"} + kFarAddress;
    QTest::newRow("prohibit route") << false << QStringList{"route", "add", "prohibit"} + route
                                    << QStringList{"route", "del", "prohibit"} + route;
    QTest::newRow("blackhole route") << false << QStringList{"route", "add", "blackhole"} + route
                                     << QStringList{"route", "del", "blackhole"} + route;
}

void TwoHostsTest::lostPathIsNoticedAndNoOldTelegramArrives() {
    QFETCH(bool, onServerHost);
    QFETCH(QStringList, lose);
    QFETCH(QStringList, restore);
    auto run = [&](const QStringList& arguments) {
        return onServerHost ? host_->RunIpThere(arguments) : RunIp(arguments);
    };
    std::unique_ptr<Monitor> monitor;
    bool started = false;
    QVERIFY(host_
                ->Inside([&] {
                    Monitor::Options options;
                    options.port = 0;
                    monitor = std::make_unique<Monitor>(options, [](const QString&) {});
                    QString error;
                    started = monitor->Start(error);
                })
                .isEmpty());
    QVERIFY(started);
    RunningClock clock;
    clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(monitor->Port()));
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().clockTelegrams >= 2, 5000);

    QString error = run(lose);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restoreAnyway = qScopeGuard([&] { run(restore); });
    QElapsedTimer lost;
    lost.start();
    QTRY_COMPARE_WITH_TIMEOUT(clock.Status(), QString("ZLV-Bus aus!"), 7000);
    const qint64 noticedMs = lost.elapsed();
    // Attempts fail until the path has been gone for longer than a telegram
    // may be late, so that whatever was queued when it went is stale by now.
    const int attempts = static_cast<int>(clock.attemptsEndedMs.size());
    QTRY_VERIFY_WITH_TIMEOUT(
        lost.elapsed() > 5500 && static_cast<int>(clock.attemptsEndedMs.size()) > attempts, 15000);

    restoreAnyway.dismiss();
    error = run(restore);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().logOns == 2, 5000);
    const qint64 loggedOnMs = back.elapsed();
    const int telegramsBefore = monitor->Totals().clockTelegrams;
    QTRY_VERIFY(monitor->Totals().clockTelegrams >= telegramsBefore + 2);

    const std::vector<double>& lateness = monitor->Totals().latenessMs;
    const double latest = *std::max_element(lateness.begin(), lateness.end());
    qInfo("path lost: noticed after %lld ms; back: logged on after %lld ms; latest "
          "telegram %.0f ms after its second began",
          noticedMs, loggedOnMs, latest);
    QVERIFY2(latest <= 5000, qPrintable(QString("a telegram came %1 ms late").arg(latest)));
    QCOMPARE(monitor->Totals().connections, 2);
    QCOMPARE(clock.statusLog.mid(0, 2), (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!"}));
    QCOMPARE(clock.statusLog.last(), QString("ZLV-Bus ok!"));
    QVERIFY(clock.boxes.seen().empty());
}

// The server stops reading until its window is shut, so the clock leaves its
// telegrams out and has nothing in flight or queued; then its host vanishes.
// Only the keepalive probes can tell, and they do within seconds.
void TwoHostsTest::serverWithShutWindowThatVanishesIsNoticed() {
    QTcpServer server;
    bool listening = false;
    QVERIFY(host_->Inside([&] { listening = server.listen(QHostAddress::AnyIPv4); }).isEmpty());
    QVERIFY(listening);
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, SecondHost::kThereAddress,
                                  std::to_string(server.serverPort()), RunningClock::kFastRetryMs);
    // No telegram may slip into a window that opens a crack meanwhile.
    form.SekundenTimer.SetEnabled(false);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    peer->setReadBufferSize(1);
    QTRY_COMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    const std::string chunk(1024, 'x');
    for (int chunks = 0; chunks < 100000 && form.ZLVBusClient.CanSendNow(chunk.size()); ++chunks)
        form.ZLVBusClient.SendStr(chunk);
    QVERIFY(!form.ZLVBusClient.CanSendNow(14));
    QCOMPARE(form.ZLVBusClient.PendingSendBytes(), std::size_t{0});
    // Everything is acknowledged: nothing is in flight any more.
    QTRY_COMPARE(UnacknowledgedBytes(form.ZLVBusClient.LocalPort()), 0);

    const QString error = host_->SetPresent(false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restore = qScopeGuard([&] { host_->SetPresent(true); });
    QTRY_COMPARE_WITH_TIMEOUT(clock.Status(), QString("ZLV-Bus aus!"), 12000);
    QCOMPARE(clock.statusLog.mid(0, 2), (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!"}));
    QVERIFY(clock.boxes.seen().empty());
}

QTEST_MAIN(TwoHostsTest)
#include "tst_twohosts.moc"
