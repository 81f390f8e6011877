// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FarBusServer.h"
#include "tests/support/FarServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SecondHost.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/ZNResponder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <memory>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kDiscoveryPort = 57111;

// A card the bus is on, without the default route, as on a plant PC whose
// office card has it.
const SecondHost::Network kMachineCard{"velmora2", "velmora3", "10.78.0", false};

// A name whose first address is on the network but nobody has it.
const QByteArray kHosts = "127.0.0.1 localhost\n"
                          "10.77.0.3 pair.velmora.test\n"
                          "10.77.0.2 pair.velmora.test\n";

// A point-to-point tunnel, as a VPN makes, with the default route into it.
// This side of it is the test's: every packet the system routes into the
// tunnel can be read here.
class Tunnel {
public:
    static constexpr const char* kName = "velmoratun";

    QString Create() {
        fd_.reset(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd_.valid())
            return QString("open /dev/net/tun: ") + std::strerror(errno);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, kName, IFNAMSIZ - 1);
        if (ioctl(fd_.get(), TUNSETIFF, &request) != 0)
            return QString("TUNSETIFF: ") + std::strerror(errno);
        for (const QStringList& command :
             {QStringList{"addr", "add", "10.99.0.1", "peer", "10.99.0.2", "dev", kName},
              QStringList{"link", "set", kName, "up"},
              QStringList{"route", "replace", "default", "dev", kName}}) {
            if (QString error = RunIp(command); !error.isEmpty())
                return error;
        }
        return {};
    }

    // The IPv4 UDP datagrams to `port` that went into the tunnel so far.
    int DatagramsTo(int port) {
        int count = 0;
        std::array<unsigned char, 2048> packet{};
        for (;;) {
            const ssize_t n = read(fd_.get(), packet.data(), packet.size());
            if (n < 0)
                return count;
            const std::size_t header = (packet[0] & 0x0F) * 4u;
            if ((packet[0] >> 4) == 4 && packet[9] == IPPROTO_UDP &&
                static_cast<std::size_t>(n) >= header + 4 &&
                (packet[header + 2] << 8 | packet[header + 3]) == port)
                ++count;
        }
    }

private:
    UniqueFd fd_;
};

} // namespace

// The clock on a machine with more than one network: discovery searches
// each card that can broadcast, none that cannot, and a name's addresses
// are tried in turn.
class NetworksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void serverOnACardThatComesUpLaterIsFound();
    void tunnelWithTheDefaultRouteGetsNoProbe();
    void probeThatCannotLeaveIsLoggedWhenThatStartsAndEnds();
    void deadFirstAddressIsPassedOver();
    void ownSideIsNamedWhenItIsTheCause_data();
    void ownSideIsNamedWhenItIsTheCause();
    void anotherAddressGoingKeepsTheConnection();

private:
    QTemporaryDir files_;
};

void NetworksTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    const QString mounted = UseResolverFiles(files_.path(), "", "hosts: files\n", kHosts);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
}

// The office card has the default route and no ZN server; the machine card
// comes up after the start and has one. Each card gets the probe of every
// tick, from the one discovery port, and the clock connects to the server on
// the machine card.
void NetworksTest::serverOnACardThatComesUpLaterIsFound() {
    ZNHost office;
    QString created = office.Create({}, false);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");
    int probeTicks = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [&](TTimer& sender) {
        if (!form.ZLVBusVerbunden())
            ++probeTicks;
        tick(sender);
    };
    QTRY_VERIFY_WITH_TIMEOUT(office.responder->probes.size() >= 2, 5000);

    ZNHost machine;
    created = machine.Create(kMachineCard, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    QElapsedTimer cardUp;
    cardUp.start();
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(machine.server->Last(), zmUdp, 0), 10000);
    qInfo("found and logged on %lld ms after the card came up", cardUp.elapsed());
    QCOMPARE(form.ZLVBusServer, machine.host->ThereAddress().toStdString());
    QCOMPARE(log.lines.filter("discovery probes leave"),
             (QStringList{"discovery probes leave from velmora0 10.77.0.1",
                          "discovery probes leave from velmora0 10.77.0.1, velmora2 10.78.0.1"}));

    QTRY_COMPARE(office.responder->probes.size(), probeTicks);
    const quint16 port = office.responder->probes.first().senderPort;
    for (const auto& [responder, here] :
         {std::pair{office.responder.get(), office.host->HereAddress()},
          std::pair{machine.responder.get(), machine.host->HereAddress()}}) {
        for (const ZNResponder::Probe& probe : responder->probes) {
            QCOMPARE(probe.data, QByteArray("ZNSERVER?"));
            QCOMPARE(probe.sender, QHostAddress(here));
            QCOMPARE(probe.senderPort, port);
        }
    }
}

// A VPN tunnel has the default route: no probe goes into it, and the server
// on the local card is found.
void NetworksTest::tunnelWithTheDefaultRouteGetsNoProbe() {
    Tunnel tunnel;
    const QString opened = tunnel.Create();
    QVERIFY2(opened.isEmpty(), qPrintable(opened));
    ZNHost machine;
    const QString created = machine.Create(kMachineCard, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));

    RunningClock clock;
    clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(machine.server->Last(), zmUdp, 0), 5000);
    QVERIFY(!machine.responder->probes.isEmpty());
    QCOMPARE(tunnel.DatagramsTo(kDiscoveryPort), 0);
}

// With no card that can broadcast and no route, no probe can leave: one line
// when that starts, one when probes leave again, not one a second.
void NetworksTest::probeThatCannotLeaveIsLoggedWhenThatStartsAndEnds() {
    QVERIFY(RunIp({"route", "flush", "exact", "0.0.0.0/0"}).isEmpty());
    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    int ticks = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [&](TTimer& sender) {
        tick(sender);
        ++ticks;
    };
    QTRY_VERIFY(ticks >= 5);
    QCOMPARE(log.lines, QStringList{"the discovery probe cannot leave: 10051 (Network is "
                                    "unreachable); trying every second. Discovery needs IPv4: on "
                                    "a network without it, name the server (SERVER, with MODUS "
                                    "NEU or ALT)"});
    QVERIFY(form.ConnectTimer.Enabled());

    QVERIFY(RunIp({"route", "add", "default", "dev", "lo", "src", "127.0.0.1"}).isEmpty());
    QTRY_COMPARE(log.lines.size(), 3);
    QVERIFY2(log.lines[1].startsWith("discovery probes leave again, after "),
             qPrintable(log.lines[1]));
    QCOMPARE(log.lines[2], QString("discovery probes leave along the route to 255.255.255.255: "
                                   "no network card that can broadcast is up"));
}

// The name's first address is on the network, but nobody has it: the second
// starts while the first still waits, answers and wins, and the log names
// the address that won.
void NetworksTest::deadFirstAddressIsPassedOver() {
    FarBusServer far;
    const QString created = far.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    auto& [host, server] = far;
    QStringList order;
    for (const SocketAddress& address : LookUpHostName("pair.velmora.test").addresses)
        order << QString::fromStdString(address.Text());
    QCOMPARE(order, (QStringList{"10.77.0.3", "10.77.0.2"}));

    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, "pair.velmora.test", std::to_string(server.Port()));
    QElapsedTimer attempt;
    attempt.start();
    QCOMPARE(clock.Attempt(), QStringList{"ZLV-Bus ok!"});
    qInfo("the second address answered %lld ms into the attempt", attempt.elapsed());
    QCOMPARE(form.ZLVBusClient.PeerAddress().Text(), std::string("10.77.0.2"));
    const QString port = QString::number(server.Port());
    QCOMPARE(log.lines.filter("connected to"),
             QStringList{"connected to pair.velmora.test:" + port + " at 10.77.0.2:" + port});
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 0));
}

// When the clock's own address goes, or its card loses the cable, the log
// says so, not that the server takes no data. An address that goes ends
// the connection at once (10049), before any rule of silence could.
void NetworksTest::ownSideIsNamedWhenItIsTheCause_data() {
    QTest::addColumn<bool>("onServerHost");
    QTest::addColumn<QList<QStringList>>("fault");
    QTest::addColumn<QString>("lost");
    QTest::addColumn<QString>("cause");
    QTest::newRow("own address removed")
        << false << QList<QStringList>{{"addr", "del", "10.77.0.1/24", "dev", "velmora0"}}
        << "10049"
        << "this machine's address 10.77.0.1 is gone";
    QTest::newRow("own address moved to another, as a new lease")
        << false
        << QList<QStringList>{{"addr", "add", "10.77.0.5/24", "dev", "velmora0"},
                              {"addr", "del", "10.77.0.1/24", "dev", "velmora0"}}
        << "10049"
        << "this machine's address 10.77.0.1 is gone";
    QTest::newRow("own card without a link")
        << true << QList<QStringList>{{"link", "set", "velmora1", "down"}} << "10060"
        << "velmora0, which has this machine's address 10.77.0.1, has no link";
}

void NetworksTest::ownSideIsNamedWhenItIsTheCause() {
    QFETCH(bool, onServerHost);
    QFETCH(QList<QStringList>, fault);
    QFETCH(QString, lost);
    QFETCH(QString, cause);
    FarBusServer far;
    const QString created = far.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    auto& [host, server] = far;
    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, host.ThereAddress().toStdString(),
                                  std::to_string(server.Port()), RunningClock::kFastRetryMs);
    // How soon a lost link is noticed is not the point here.
    form.ZLVBusClient.SetAckTimeout(std::chrono::milliseconds(300));
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 1));

    // A second address of the subnet stays when the first goes, as desktop
    // systems set it.
    QFile promote("/proc/sys/net/ipv4/conf/velmora0/promote_secondaries");
    QVERIFY(promote.open(QIODevice::WriteOnly) && promote.write("1\n") == 2);
    promote.close();
    for (const QStringList& command : fault) {
        const QString error = onServerHost ? host.RunIpThere(command) : RunIp(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter(" lost: ").isEmpty(), 10000);
    const QString line = log.lines.filter(" lost: ").first();
    QVERIFY2(line.contains(" lost: " + lost + " (") && line.endsWith("; " + cause),
             qPrintable(line));
    // Without a carrier telegrams wait for it: their run is counted when the
    // connection ends, and its first line names the cause.
    for (const QString& line : log.lines.filter("left out"))
        QVERIFY2(line.endsWith(": " + cause) || line.contains("flow again") ||
                     line.endsWith("left out before the connection ended"),
                 qPrintable(line));
    QVERIFY(log.lines.filter("the server takes no data").isEmpty());
}

// Only the connection's own address counts: another one of the same card
// that goes leaves the connection as it is.
void NetworksTest::anotherAddressGoingKeepsTheConnection() {
    FarBusServer far;
    const QString created = far.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    auto& [host, server] = far;
    RunningClock clock;
    clock.Start(zmNeu, host.ThereAddress().toStdString(), std::to_string(server.Port()),
                RunningClock::kFastRetryMs);
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 1));

    for (const char* step : {"add", "del"}) {
        const QString error = RunIp({"addr", step, "10.77.0.9/24", "dev", "velmora0"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const qsizetype before = server.Last().size();
    // Two more seconds on the same connection, sent after the address went.
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().size() >= before + 2 * 14, 5000);
    QCOMPARE(server.Accepted(), 1);
    QCOMPARE(clock.statusLog, QStringList{"ZLV-Bus ok!"});
}

QTEST_MAIN(NetworksTest)
#include "tst_networks.moc"
