// SPDX-License-Identifier: MIT
#include "platform/net/TcpClient.h"
#include "tests/support/BusServer.h"
#include "tests/support/FarServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SocketEvents.h"
#include "tests/support/TwoHosts.h"

#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// The far host's end of the pair. Without its address the host is gone as
// behind a switch whose far port went down: nothing answers, and this side
// keeps its carrier. With its card down this side loses the carrier, as a
// pulled cable takes it.
const QStringList kFarAddress{QString(SecondHost::kThereAddress) + "/24", "dev", "velmora1"};
const QStringList kFarCardDown{"link", "set", "velmora1", "down"};
const QStringList kFarCardUp{"link", "set", "velmora1", "up"};

// Long enough for a loaded machine to send and judge within it.
constexpr auto kFreshFor = 600ms;

} // namespace

// Data that is of use only until a time (a clock telegram, until its second
// is over), on a connection to a second host whose path fails: it arrives in
// time, or the connection has ended before that time came.
class FreshDataTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unacknowledgedDataEndsTheConnectionBeforeItsTime_data();
    void unacknowledgedDataEndsTheConnectionBeforeItsTime();
    void withoutCarrierNothingIsSentAndAnIdleConnectionStays();

private:
    // Connects `socket` to `server` on the far host.
    void Connect(TcpClient& socket, SocketEvents& events, BusServer& server);
    TwoHosts hosts_;
};

void FreshDataTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString created = hosts_.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
}

void FreshDataTest::cleanupTestCase() {
    hosts_.Remove();
}

void FreshDataTest::Connect(TcpClient& socket, SocketEvents& events, BusServer& server) {
    const QString serving = ServeOnFarHost(hosts_.Far(), server);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
    events.Attach(socket);
    socket.SetAddr(SecondHost::kThereAddress);
    socket.SetPort(std::to_string(server.Port()));
    socket.Connect();
    QTRY_COMPARE(events.log, QStringList{"connected 0"});
    // A first exchange, so that the system knows the path's round trip.
    QVERIFY(socket.CanSendNow(5));
    QCOMPARE(socket.SendStr("hello"), 5);
    QTRY_COMPARE(server.received.value(0), QByteArray("hello"));
}

// Data given while the path works, then the path fails before it is
// acknowledged: the connection ends before the data's time comes, and so
// before the system could retransmit it late: behind a switch by the
// deadline (10060), at once when this side's carrier goes (10050).
void FreshDataTest::unacknowledgedDataEndsTheConnectionBeforeItsTime_data() {
    QTest::addColumn<bool>("carrierGoes");
    QTest::addColumn<QString>("closed");
    QTest::newRow("behind a switch") << false << "closed 10060";
    QTest::newRow("carrier goes") << true << "closed 10050";
}

void FreshDataTest::unacknowledgedDataEndsTheConnectionBeforeItsTime() {
    QFETCH(bool, carrierGoes);
    QFETCH(QString, closed);
    BusServer server;
    TcpClient socket;
    SocketEvents events;
    Connect(socket, events, server);

    QString error = hosts_.Far().RunIpThere(QStringList{"addr", "del"} + kFarAddress);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restore = qScopeGuard([&] {
        hosts_.Far().RunIpThere(kFarCardUp);
        hosts_.Far().RunIpThere(QStringList{"addr", "add"} + kFarAddress);
    });
    const TcpClient::ArriveBy by = std::chrono::steady_clock::now() + kFreshFor;
    QVERIFY(socket.CanSendNow(14, by));
    QCOMPARE(socket.SendStr("UHR:12:00:00\r\n", by), 14);
    // The data's time, marked where the events are seen: timers of one
    // loop fire in the order they come due.
    QTimer due;
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due, &QTimer::timeout, [&] { events.log << "due"; });
    due.start(std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now()));
    if (carrierGoes) {
        error = hosts_.Far().RunIpThere(kFarCardDown);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QTRY_COMPARE(events.log.size(), 3);
    QCOMPARE(events.log, (QStringList{"connected 0", closed, "due"}));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(server.received.value(0), QByteArray("hello"));
}

// This side's card loses its carrier with nothing outstanding: nothing can
// be lost, so the connection stays, but no data is given to the system until
// the carrier is back, where it would wait and arrive late.
void FreshDataTest::withoutCarrierNothingIsSentAndAnIdleConnectionStays() {
    BusServer server;
    TcpClient socket;
    SocketEvents events;
    Connect(socket, events, server);

    QString error = hosts_.Far().RunIpThere(kFarCardDown);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restore = qScopeGuard([&] { hosts_.Far().RunIpThere(kFarCardUp); });
    QTRY_VERIFY(!socket.CanSendNow(14));
    error = hosts_.Far().RunIpThere(kFarCardUp);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY(socket.CanSendNow(14));
    const TcpClient::ArriveBy by = std::chrono::steady_clock::now() + kFreshFor;
    QCOMPARE(socket.SendStr("UHR:12:00:01\r\n", by), 14);
    QTRY_COMPARE(server.received.value(0), QByteArray("helloUHR:12:00:01\r\n"));
    QCOMPARE(events.log, QStringList{"connected 0"});
    QCOMPARE(socket.State(), wsConnected);
}

QTEST_MAIN(FreshDataTest)
#include "tst_freshdata.moc"
