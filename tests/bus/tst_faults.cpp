// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/ZNResponder.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QByteArray kLogOn = "ID:UHR,Uhr\r\n";

// AddressSanitizer keeps freed blocks in quarantine, so resident memory
// says nothing about growth there; LeakSanitizer checks for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryTellsGrowth = false;
#else
constexpr bool kResidentMemoryTellsGrowth = true;
#endif

// Replies handled inside one another during the flood, at the most.
constexpr int kDeepestNesting = 3;

// The bytes waiting to be read by the UDP socket bound to `port`.
long UdpReceiveQueue(quint16 port) {
    QFile table("/proc/net/udp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    table.readLine(); // the header
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1].split(':').value(1).toUInt(nullptr, 16) == port)
            return fields[4].split(':').value(1).toLong(nullptr, 16);
    }
    return -1;
}

int OpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot).size());
}

long ResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Narrows the local port range of this suite's network namespace for as long
// as it lives.
struct LocalPortRange {
    static constexpr const char* kPath = "/proc/sys/net/ipv4/ip_local_port_range";

    explicit LocalPortRange(const QByteArray& range) {
        QFile file(kPath);
        if (!file.open(QIODevice::ReadWrite)) {
            error = file.errorString();
            return;
        }
        before = file.readAll();
        file.seek(0);
        if (file.write(range) != range.size())
            error = file.errorString();
    }
    ~LocalPortRange() {
        QFile file(kPath);
        if (!before.isEmpty() && file.open(QIODevice::WriteOnly))
            file.write(before);
    }

    QByteArray before;
    QString error;
};

TimeOfDay SecondOfDay(int second) {
    return TimeOfDay{static_cast<std::uint16_t>(second / 3600 % 24),
                     static_cast<std::uint16_t>(second / 60 % 60),
                     static_cast<std::uint16_t>(second % 60), 0};
}

} // namespace

// What a server or the network can do to the clock, on real sockets: the
// clock keeps ticking, shows "ZLV-Bus ok!", "ZLV-Bus aus!" or
// "ZLV-Bus-Connect-Fehler #" with the number as each fault calls for, and
// holds on to nothing.
class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void resetInTheMiddleOfALine();
    void endedRightAfterAccept50Times_data();
    void endedRightAfterAccept50Times();
    void connectWithNoPortOfItsOwn_data();
    void connectWithNoPortOfItsOwn();
    void serverThatNeverReads();
    void discoveryFlood();
};

void FaultsTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // The flood answers on the discovery socket: no other suite may see it.
    const QString error = EnterOwnNetwork();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Half a line, then a reset: the connection ends with "aus!", the next one
// logs on again, and the half line is not continued by the new connection.
void FaultsTest::resetInTheMiddleOfALine() {
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()));
    QStringList telegrams;
    form.TelegrammAuswertung = [&](const std::string& t) {
        telegrams << QString::fromStdString(t);
    };
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().startsWith(kLogOn), 3000);

    server.connections[0]->write("ZLV:0123456789");
    server.connections[0]->flush();
    QTRY_COMPARE(form.ZeilenLaenge, 14);
    BusServer::Reset(server.connections[0]);
    QTRY_COMPARE(clock.Status(), QString("ZLV-Bus aus!"));

    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 2, 2500);
    QTRY_VERIFY(server.Last().startsWith(kLogOn));
    server.connections[1]->write("ABCDEF\r\nZLV:FEDCBA9876543210\r\n");
    QTRY_COMPARE(telegrams, QStringList{"FEDCBA9876543210"});
    QCOMPARE(clock.statusLog, (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!", "ZLV-Bus ok!"}));
    QVERIFY(clock.boxes.seen().empty());
}

// Every attempt connects and is closed or reset at once; each one is
// reported as made and then as ended, however the close and the connect's
// outcome meet, and leaves no descriptor behind. The retry is driven
// directly here: its once-a-second pace is tested elsewhere.
void FaultsTest::endedRightAfterAccept50Times_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
}

void FaultsTest::endedRightAfterAccept50Times() {
    QFETCH(bool, reset);
    BusServer server;
    server.closeAtOnce = !reset;
    server.resetAtOnce = reset;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()));
    form.ConnectTimer.SetEnabled(false);
    const int descriptors = OpenDescriptors();

    for (int attempt = 1; attempt <= 50; ++attempt) {
        form.ConnectTimerTimer(form.ConnectTimer);
        QTRY_COMPARE(server.Accepted(), attempt);
        QTRY_COMPARE(form.ZLVBusClient.State(), wsClosed);
        QCOMPARE(clock.Status(), QString("ZLV-Bus aus!"));
    }
    QCOMPARE(clock.statusLog.count("ZLV-Bus ok!"), 50);
    QCOMPARE(clock.statusLog.count("ZLV-Bus aus!"), 50);
    QCOMPARE(clock.statusLog.size(), 100);
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());
    QTRY_COMPARE(OpenDescriptors(), descriptors);
}

// The local port range holds just the two ports 50100 and 50101, and the
// server's port is 50100. With nothing listening there, Linux gives the
// connect that very port, and it meets itself; with both ports taken, it has
// no port to give. Either way the attempt fails with its number and is tried
// again, and once a server listens the clock connects and logs on.
void FaultsTest::connectWithNoPortOfItsOwn_data() {
    QTest::addColumn<bool>("portsTaken");
    QTest::addColumn<QString>("failure");
    QTest::newRow("the connect meets itself") << false << "ZLV-Bus-Connect-Fehler #10061";
    QTest::newRow("no free local port") << true << "ZLV-Bus-Connect-Fehler #10049";
}

void FaultsTest::connectWithNoPortOfItsOwn() {
    QFETCH(bool, portsTaken);
    QFETCH(QString, failure);
    LocalPortRange range("50100 50101");
    QVERIFY2(range.error.isEmpty(), qPrintable(range.error));
    std::vector<std::unique_ptr<QTcpServer>> takers;
    if (portsTaken) {
        for (quint16 port : {50100, 50101}) {
            takers.push_back(std::make_unique<QTcpServer>());
            QVERIFY(takers.back()->listen(QHostAddress("127.0.0.2"), port));
        }
    }
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", "50100");
    QCOMPARE(clock.Attempt(2), RunningClock::Failed(failure, 2));
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());

    takers.clear();
    BusServer server;
    QVERIFY(server.Listen(QHostAddress::LocalHost, 50100));
    clock.Attempt();
    QTRY_VERIFY(server.Last().startsWith(kLogOn));
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QCOMPARE(server.connections[0]->peerPort(), 50101);
}

// A server that accepts and then never reads: once its window is shut the
// clock's telegrams are left out, not queued, and no tick ever waits.
void FaultsTest::serverThatNeverReads() {
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().startsWith(kLogOn), 3000);
    form.SekundenTimer.SetEnabled(false);
    QTcpSocket* connection = server.connections[0];
    connection->setReadBufferSize(1);
    const int small = 4096;
    setsockopt(static_cast<int>(connection->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small,
               sizeof small);

    // Seconds as fast as the tick can go, until the server's window is shut
    // and a telegram could not leave at once. From then on the clock leaves
    // them out instead of queueing times that would reach the bus late.
    int second = 0;
    form.ZeitQuelle = [&] { return SecondOfDay(second); };
    for (second = 0; second < 86400 * 4 && form.ZLVBusClient.CanSendNow(14); ++second)
        form.SekundenTimerTimer(form.SekundenTimer);
    QVERIFY2(!form.ZLVBusClient.CanSendNow(14), "the system took everything");
    for (int more = 0; more < 1000; ++more, ++second)
        form.SekundenTimerTimer(form.SekundenTimer);
    QCOMPARE(form.ZLVBusClient.PendingSendBytes(), std::size_t{0});
    QCOMPARE(form.ZLVBusClient.State(), wsConnected);
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));

    // The server gives up on the connection: what was queued goes with it,
    // and the next attempt starts afresh.
    BusServer::Reset(connection);
    QTRY_VERIFY(clock.statusLog.size() >= 2);
    QCOMPARE(clock.statusLog.mid(0, 2), (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!"}));
    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 2, 2500);
    QTRY_VERIFY(server.Last().startsWith(kLogOn));
}

// Ten thousand replies from fifty senders, valid and invalid mixed, most of
// them naming a port where nothing listens, sent as fast as the system takes
// them, some while an attempt waits. The clock reads no more than its limit
// a second and leaves the rest to the system, starts at most one attempt per
// probe, shows no box, keeps searching, holds no more memory or descriptors
// than before, and connects to the server that answers its probes once the
// flood is over.
void FaultsTest::discoveryFlood() {
    BusServer server;
    QVERIFY(server.Listen(QHostAddress::AnyIPv4));
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::AnyIPv4));
    const QByteArray refused = "ZNSERVERPORT:" + QByteArray::number(closed.serverPort());
    closed.close();
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", 200);
    int probes = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [&, tick](TTimer& sender) {
        ++probes;
        tick(sender);
    };
    QTRY_COMPARE(form.UDPZNServerSuche.State(), wsConnected);
    const quint16 discoveryPort = static_cast<quint16>(form.UDPZNServerSuche.LocalPort());
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 0; i < 50; ++i) {
        senders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(senders.back()->bind(QHostAddress(QString("127.0.1.%1").arg(i + 1)), 0));
    }
    int handled = 0;
    int depth = 0;
    int deepest = 0;
    auto handler = form.UDPZNServerSuche.OnDataAvailable;
    form.UDPZNServerSuche.OnDataAvailable = [&, handler](TWSocket& sender, std::uint16_t error) {
        ++handled;
        deepest = std::max(deepest, ++depth);
        handler(sender, error);
        --depth;
    };
    const long residentBefore = ResidentKiB();
    const int descriptors = OpenDescriptors();
    const QList<QByteArray> replies{refused,
                                    refused + "\r\n",
                                    "ZNSERVERPORT:",
                                    "znserverport:1",
                                    QByteArray(3000, 'Z'),
                                    QByteArray(),
                                    "ZNSERVERPORT:99999",
                                    " " + refused};
    for (int i = 0; i < 10000; ++i)
        senders[static_cast<std::size_t>(i % 50)]->writeDatagram(
            replies[i % replies.size()], QHostAddress::LocalHost, discoveryPort);
    // What the system kept of the flood is read, at the clock's pace.
    QTRY_VERIFY_WITH_TIMEOUT(UdpReceiveQueue(discoveryPort) == 0 && depth == 0 &&
                                 form.ZLVBusClient.State() == wsClosed,
                             15000);
    QVERIFY(form.ConnectTimer.Enabled());
    QTRY_COMPARE(OpenDescriptors(), descriptors);
    const long growth = ResidentKiB() - residentBefore;
    if (kResidentMemoryTellsGrowth)
        QVERIFY2(growth < 2048, qPrintable(QString("grew by %1 KiB").arg(growth)));

    ZNResponder responder;
    QVERIFY(responder.Bound());
    responder.reply = "ZNSERVERPORT:" + QByteArray::number(server.Port());
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().startsWith(kLogOn), 3000);
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    qInfo("%d of 10000 replies read, %d probes, %d attempts, deepest nesting %d", handled, probes,
          static_cast<int>(clock.attemptsEndedMs.size()), deepest);
    QVERIFY(clock.attemptsEndedMs.size() <= probes);
    // A reply nests only inside the wait of an attempt that an outer reply
    // started; it starts an attempt of its own only for a later probe.
    QVERIFY2(deepest <= kDeepestNesting, qPrintable(QString::number(deepest)));
    QVERIFY(clock.boxes.seen().empty());
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
