// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"
#include "platform/net/TcpClient.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/OwnDescriptor.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/SilentPrefix.h"
#include "tests/support/SocketEvents.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>

namespace {

// Names of the suite's own, in a hosts file of its own; no name server.
// fd00:dead:: is the silent prefix (SilentPrefix), 10.99.0.0/24 a blackhole.
const QByteArray kHosts = "127.0.0.1 localhost\n"
                          "::1 pair.velmora.test\n"
                          "127.0.0.3 pair.velmora.test\n"
                          "127.0.0.2 pair.velmora.test\n"
                          "::1 six.velmora.test\n"
                          "fd00:dead::1 silent-first.velmora.test\n"
                          "127.0.0.2 silent-first.velmora.test\n"
                          "::1 hole.velmora.test\n"
                          "10.99.0.1 hole.velmora.test\n"
                          "fd00:dead::1 silent-hole.velmora.test\n"
                          "10.99.0.1 silent-hole.velmora.test\n"
                          "fd00:dead::1 silent.velmora.test\n"
                          "fd00:dead::2 silent.velmora.test\n"
                          "fd00:dead::1 many-silent.velmora.test\n"
                          "fd00:dead::2 many-silent.velmora.test\n"
                          "fd00:dead::3 many-silent.velmora.test\n"
                          "fd00:dead::4 many-silent.velmora.test\n"
                          "fd00:dead::5 many-silent.velmora.test\n"
                          "fd00:dead::6 many-silent.velmora.test\n"
                          "fd00:dead::7 many-silent.velmora.test\n"
                          "fd00:dead::8 many-silent.velmora.test\n"
                          "127.0.9.1 eight.velmora.test\n"
                          "127.0.9.2 eight.velmora.test\n"
                          "127.0.9.3 eight.velmora.test\n"
                          "127.0.9.4 eight.velmora.test\n"
                          "127.0.9.5 eight.velmora.test\n"
                          "127.0.9.6 eight.velmora.test\n"
                          "127.0.9.7 eight.velmora.test\n"
                          "127.0.9.8 eight.velmora.test\n";
const QByteArray kNsswitchConf = "hosts: files\n";
const QString kBlackhole = "10.99.0.0/24";

// Longer than any test may take.
constexpr std::chrono::milliseconds kHour{3600 * 1000};
// The clock's connect time limit.
constexpr std::chrono::milliseconds kClockLimit{1500};
// Long enough that an address waiting for it never fails while the test
// looks at something else, however busy the machine is.
constexpr std::chrono::milliseconds kAmpleLimit{20000};

QStringList Texts(const std::vector<SocketAddress>& addresses) {
    QStringList texts;
    for (const SocketAddress& address : addresses)
        texts << QString::fromStdString(address.Text());
    return texts;
}

} // namespace

// The socket component with the addresses of names, IPv6 addresses and
// names the resolver does not know.
class HostNamesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nameAnswersAreOutcomes_data();
    void nameAnswersAreOutcomes();
    void addressesAreTriedInTurnWithinOneAttempt();
    void deadFirstAddressLosesTheRace_data();
    void deadFirstAddressLosesTheRace();
    void nextAttemptBeginsWithTheFamilyThatConnected();
    void attemptFailsOnceWhenNoAddressAnswers_data();
    void attemptFailsOnceWhenNoAddressAnswers();
    void everyAddressGetsItsTurn();
    void raceEndedMidwayLeavesNoSocket_data();
    void raceEndedMidwayLeavesNoSocket();
    void ipv6Server_data();
    void ipv6Server();

private:
    QTemporaryDir files_;
    SilentPrefix silent_;
    SocketEvents events_;
};

void HostNamesTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    const QString created = silent_.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    const QString routed = RunIp({"route", "add", "blackhole", kBlackhole});
    QVERIFY2(routed.isEmpty(), qPrintable(routed));
    const QString mounted = UseResolverFiles(files_.path(), "", kNsswitchConf, kHosts);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    // The order the tests below rely on: the resolver puts IPv6 first and an
    // address without a route last, then keeps the order of the file.
    QCOMPARE(Texts(LookUpHostName("pair.velmora.test").addresses),
             (QStringList{"::1", "127.0.0.3", "127.0.0.2"}));
    QCOMPARE(Texts(LookUpHostName("silent-first.velmora.test").addresses),
             (QStringList{"fd00:dead::1", "127.0.0.2"}));
    QCOMPARE(Texts(LookUpHostName("hole.velmora.test").addresses),
             (QStringList{"::1", "10.99.0.1"}));
    QCOMPARE(Texts(LookUpHostName("silent-hole.velmora.test").addresses),
             (QStringList{"fd00:dead::1", "10.99.0.1"}));
    QCOMPARE(Texts(LookUpHostName("silent.velmora.test").addresses),
             (QStringList{"fd00:dead::1", "fd00:dead::2"}));
}

void HostNamesTest::init() {
    events_ = {};
}

// What the name server says may change (a name appears at boot, a typing
// mistake is mended): an outcome of the attempt, never an error of the call.
void HostNamesTest::nameAnswersAreOutcomes_data() {
    QTest::addColumn<QString>("addr");
    QTest::newRow("unknown name") << "no-such-host.velmora.test";
}

void HostNamesTest::nameAnswersAreOutcomes() {
    QFETCH(QString, addr);
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr(addr.toStdString());
    socket.SetPort("50099");
    socket.Connect();
    QCOMPARE(socket.State(), wsConnecting);
    QTRY_COMPARE(events_.log, (QStringList{"connected 11001", "closed 11001"}));
    QCOMPARE(socket.State(), wsClosed);
    // An outcome, with its number: nothing kept to raise.
    QCOMPARE(socket.Outcome().error, 11001);
    QVERIFY(!socket.Outcome().failure);
}

// The name's first two addresses refuse; the attempt goes on with the next
// without an event in between, and the connection is to the third.
void HostNamesTest::addressesAreTriedInTurnWithinOneAttempt() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 0));
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr("pair.velmora.test");
    socket.SetPort(std::to_string(server.serverPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.PeerAddress().TextWithPort(),
             "127.0.0.2:" + std::to_string(server.serverPort()));
    QCOMPARE(socket.Outcome().nameAnswer.source, NameResolution::Source::NameServer);
    QTRY_VERIFY(server.hasPendingConnections());
}

// The live address wins however its dead one before it fails, and the
// handshake still waiting for that one goes with the race.
void HostNamesTest::deadFirstAddressLosesTheRace_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QStringList>("tried");
    QTest::newRow("silent IPv6 address first")
        << "silent-first.velmora.test" << int(AddressRace::kDelay.count())
        << QStringList{"fd00:dead::1", "127.0.0.2"};
    // With a delay longer than the test may take, only a failure that lets
    // the next address start at once gets the attempt through.
    QTest::newRow("refusing addresses first, each letting the next start at once")
        << "pair.velmora.test" << int(kHour.count())
        << QStringList{"::1", "127.0.0.3", "127.0.0.2"};
}

void HostNamesTest::deadFirstAddressLosesTheRace() {
    QFETCH(QString, name);
    QFETCH(int, delayMs);
    QFETCH(QStringList, tried);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 0));
    TcpClient socket;
    events_.Attach(socket);
    socket.SetConnectTimeout(kAmpleLimit);
    socket.SetRaceDelay(std::chrono::milliseconds(delayMs));
    socket.SetAddr(name.toStdString());
    socket.SetPort(std::to_string(server.serverPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.PeerAddress().TextWithPort(),
             "127.0.0.2:" + std::to_string(server.serverPort()));
    QCOMPARE(Texts(socket.AddressesTried()), tried);
    QCOMPARE(HandshakesWaiting(), 0);
    QTRY_VERIFY(server.hasPendingConnections());
}

// The family that connected begins the same socket's next attempt, so only
// its first attempt waits for the dead address.
void HostNamesTest::nextAttemptBeginsWithTheFamilyThatConnected() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 0));
    TcpClient socket;
    events_.Attach(socket);
    socket.SetConnectTimeout(kAmpleLimit);
    const auto connect = [&] {
        socket.SetAddr("silent-first.velmora.test");
        socket.SetPort(std::to_string(server.serverPort()));
        socket.Connect();
    };
    connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(Texts(socket.AddressesTried()), (QStringList{"fd00:dead::1", "127.0.0.2"}));
    socket.Close();
    connect();
    QTRY_COMPARE(events_.log, (QStringList{"connected 0", "closed 0", "connected 0"}));
    QCOMPARE(Texts(socket.AddressesTried()).value(0), QString("127.0.0.2"));
    QCOMPARE(socket.PeerAddress().Text(), std::string("127.0.0.2"));
    QCOMPARE(HandshakesWaiting(), 0);
}

// Exactly one outcome, with every socket of the race gone: the failure of
// the address that failed last, or 10060 of the first address that got no
// answer when the limit ran out. The limit is the race's: an address whose
// turn comes after it never starts.
void HostNamesTest::attemptFailsOnceWhenNoAddressAnswers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("mostTried");
    QTest::newRow("every address refuses") << "pair.velmora.test" << 10061 << "127.0.0.2" << 3;
    QTest::newRow("refused, then a blackhole route")
        << "hole.velmora.test" << 10022 << "10.99.0.1" << 2;
    QTest::newRow("silent, then a blackhole route: the limit runs out")
        << "silent-hole.velmora.test" << 10060 << "fd00:dead::1" << 2;
    QTest::newRow("two silent addresses: the limit runs out")
        << "silent.velmora.test" << 10060 << "fd00:dead::1" << 2;
    // Six start within the limit, a delay apart; a seventh at most, should
    // the system end the first ones a moment before the limit is spent.
    QTest::newRow("eight silent addresses: the last never starts")
        << "many-silent.velmora.test" << 10060 << "fd00:dead::1" << 7;
}

void HostNamesTest::attemptFailsOnceWhenNoAddressAnswers() {
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, peer);
    QFETCH(int, mostTried);
    TcpClient socket;
    events_.Attach(socket);
    socket.SetConnectTimeout(kClockLimit);
    socket.SetAddr(name.toStdString());
    socket.SetPort(std::to_string(ClosedPort()));
    socket.Connect();
    const QString outcome = QString::number(code);
    QTRY_COMPARE_WITH_TIMEOUT(events_.log,
                              (QStringList{"connected " + outcome, "closed " + outcome}), 10000);
    QCOMPARE(socket.PeerAddress().Text(), peer.toStdString());
    QCOMPARE(HandshakesWaiting(), 0);
    QVERIFY2(int(socket.AddressesTried().size()) <= mostTried,
             qPrintable(Texts(socket.AddressesTried()).join(", ")));

    // Something that is delivered after any late answer of the race.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(events_.log, (QStringList{"connected " + outcome, "closed " + outcome}));
}

// A name of eight addresses of which only the last answers: one attempt
// starts no more than its time limit holds, and the next begins where that
// one stopped, so the live address is reached within a few attempts; once
// connected, the next attempt begins with it.
void HostNamesTest::everyAddressGetsItsTurn() {
    // The first seven are silent: their handshakes are dropped here.
    const QString dropped = RunNetworkTool(
        "nft", {"add table ip velmora_turns; add chain ip velmora_turns out { type filter hook "
                "output priority 0; }; add rule ip velmora_turns out ip daddr 127.0.9.1-127.0.9.7 "
                "tcp flags syn drop"});
    QVERIFY2(dropped.isEmpty(), qPrintable(dropped));
    const auto undo = qScopeGuard([] { RunNetworkTool("nft", {"delete table ip velmora_turns"}); });
    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << QStringLiteral("127.0.9.%1").arg(i);
    QCOMPARE(Texts(LookUpHostName("eight.velmora.test").addresses), eight);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.9.8"), 0));

    TcpClient socket;
    events_.Attach(socket);
    socket.SetConnectTimeout(kClockLimit);
    QStringList firsts; // the address each attempt began with
    int attempts = 0;
    while (socket.State() != wsConnected && attempts < 4) {
        ++attempts;
        events_ = {};
        events_.Attach(socket);
        socket.SetAddr("eight.velmora.test");
        socket.SetPort(std::to_string(server.serverPort()));
        socket.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(!events_.log.isEmpty(), 10000);
        firsts << QString::fromStdString(socket.AddressesTried().front().Text());
    }
    QCOMPARE(socket.State(), wsConnected);
    QCOMPARE(socket.PeerAddress().Text(), std::string("127.0.9.8"));
    QVERIFY2(attempts <= 3, qPrintable(firsts.join(", ")));
    QCOMPARE(firsts.front(), QString("127.0.9.1"));
    // Each attempt began behind the last address the one before started.
    for (int i = 1; i < firsts.size(); ++i)
        QVERIFY2(eight.indexOf(firsts[i]) > eight.indexOf(firsts[i - 1]),
                 qPrintable(firsts.join(", ")));

    socket.Close();
    events_ = {};
    events_.Attach(socket);
    socket.SetAddr("eight.velmora.test");
    socket.SetPort(std::to_string(server.serverPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.AddressesTried().front().Text(), std::string("127.0.9.8"));
}

// A race closed or destroyed while two handshakes wait leaves none behind,
// and no outcome follows. No time limit: the handshakes would wait minutes.
void HostNamesTest::raceEndedMidwayLeavesNoSocket_data() {
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("closed") << false << QStringList{"closed 0"};
    QTest::newRow("destroyed") << true << QStringList{};
}

void HostNamesTest::raceEndedMidwayLeavesNoSocket() {
    QFETCH(bool, destroy);
    QFETCH(QStringList, events);
    auto socket = std::make_unique<TcpClient>();
    events_.Attach(*socket);
    socket->SetAddr("silent.velmora.test");
    socket->SetPort(std::to_string(ClosedPort()));
    socket->Connect();
    QTRY_COMPARE(HandshakesWaiting(), 2);
    QCOMPARE(socket->State(), wsConnecting);
    if (destroy)
        socket.reset();
    else
        socket->Close();
    QCOMPARE(HandshakesWaiting(), 0);

    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(events_.log, events);
}

void HostNamesTest::ipv6Server_data() {
    QTest::addColumn<QString>("addr");
    QTest::newRow("address") << "::1";
    QTest::newRow("address in brackets") << "[::1]";
    QTest::newRow("name with an IPv6 address only") << "six.velmora.test";
}

void HostNamesTest::ipv6Server() {
    QFETCH(QString, addr);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHostIPv6, 0));
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr(addr.toStdString());
    socket.SetPort(std::to_string(server.serverPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.PeerAddress().TextWithPort(), "[::1]:" + std::to_string(server.serverPort()));
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    QCOMPARE(socket.SendStr("UHR\r\n"), 5);
    QByteArray received;
    QTRY_VERIFY((received += peer->readAll()).size() >= 5);
    QCOMPARE(received, QByteArray("UHR\r\n"));
}

QTEST_MAIN(HostNamesTest)
#include "tst_hostnames.moc"
