// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/FarServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/TwoHostsSuite.h"
#include "tests/support/ZNResponder.h"

#include <QtTest>
#include <memory>

// The clock on one host, the bus server and its discovery responder on
// another: the server the clock connects to is the reply's sender.
class TwoHostsTest : public TwoHostsSuite {
    Q_OBJECT

private slots:
    void connectsToTheHostThatAnswered();
    void forbiddenRouteIsRetriedUntilLifted_data();
    void forbiddenRouteIsRetriedUntilLifted();
};

void TwoHostsTest::connectsToTheHostThatAnswered() {
    BusServer server;
    const QString serving = ServeOnFarHost(Far(), server);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
    std::unique_ptr<ZNResponder> responder;
    const QString answering = AnswerOnFarHost(Far(), responder, server.Port());
    QVERIFY2(answering.isEmpty(), qPrintable(answering));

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
    // Linux fails a connect over a prohibit route with EACCES and over a blackhole route with
    // EINVAL, hence a different number in each row.
    QTest::newRow("prohibit") << "prohibit"
                              << "ZLV-Bus-Connect-Fehler #10013";
    QTest::newRow("blackhole") << "blackhole"
                               << "ZLV-Bus-Connect-Fehler #10022";
}

void TwoHostsTest::forbiddenRouteIsRetriedUntilLifted() {
    QFETCH(QString, route);
    QFETCH(QString, failure);
    BusServer server;
    const QString serving = ServeOnFarHost(Far(), server);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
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

// The tests wait on sockets and timers, so they need the application object that this main
// creates; the QTRY checks process events while they wait.
QTEST_MAIN(TwoHostsTest)
#include "tst_twohosts.moc"
