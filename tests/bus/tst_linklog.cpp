// SPDX-License-Identifier: MIT
#include "bus/LinkLog.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"

#include <QtTest>
#include <vector>

// What the operator's log says of the bus link, and how little it says of a
// failure that repeats.
class LinkLogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void repeatedFailures_data();
    void repeatedFailures();
    void failuresThenConnectionThenLoss();
};

void LinkLogTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void LinkLogTest::repeatedFailures_data() {
    QTest::addColumn<std::vector<int>>("errors"); // one attempt a second
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("total"); // failures when a connection ends them
    QTest::newRow("refused ten times")
        << std::vector<int>(10, 10061) << 1
        << "attempt failed with 10061 (Connection refused); trying again every second" << 10;
    QTest::newRow("the number changes")
        << std::vector<int>{10061, 10061, 10061, 10060} << 2
        << "attempt failed with 10060 (Connection timed out), before that 3 times with 10061; "
           "trying again every second"
        << 4;
    QTest::newRow("a day of refusals: a count every five minutes")
        << std::vector<int>(86400, 10061) << 288
        << "attempts failed in the last 5 min: 300, with 10061 (Connection refused)" << 86400;
}

void LinkLogTest::repeatedFailures() {
    QFETCH(std::vector<int>, errors);
    QFETCH(int, lines);
    QFETCH(QString, last);
    QFETCH(int, total);
    FailureSummary summary;
    const FailureSummary::Clock::time_point start{};
    QStringList made;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (const auto line = summary.Failed(errors[i], start + std::chrono::seconds(i)))
            made << QString::fromStdString(*line);
    }
    QCOMPARE(made.size(), lines);
    QCOMPARE(made.last(), last);
    QCOMPARE(summary.End(), total);
    QCOMPARE(summary.End(), 0);
}

// The window against a real server: ten refusals make one line, then one
// line for the connection with the count, one for its loss with the error.
void LinkLogTest::failuresThenConnectionThenLoss() {
    const quint16 port = ClosedPort();
    CapturedLog log("velmora.bus");
    RunningClock clock;
    clock.Start(zmNeu, "127.0.0.1", std::to_string(port));
    QCOMPARE(clock.Attempt(10), RunningClock::Failed("ZLV-Bus-Connect-Fehler #10061", 10));
    QCOMPARE(log.lines, QStringList{"attempt failed with 10061 (Connection refused); trying "
                                    "again every second"});

    BusServer server;
    QVERIFY(server.Listen(QHostAddress::LocalHost, port));
    clock.Attempt();
    const QString endpoint = "127.0.0.1:" + QString::number(port);
    QCOMPARE(log.lines.mid(1),
             QStringList{"connected to " + endpoint + " after 10 failed attempts"});
    QTRY_COMPARE(server.Accepted(), 1);
    BusServer::Reset(server.connections[0]);
    QTRY_COMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines[2], "connection to " + endpoint + " lost: 10054 (Connection reset by peer)");
}

QTEST_MAIN(LinkLogTest)
#include "tst_linklog.moc"
