// SPDX-License-Identifier: MIT
#include "bus/DiscoveryReply.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/ZNResponder.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>
#include <limits>

namespace {

const QByteArray kLogOn = "ID:UHR,Uhr\r\n";

// Sends one datagram from the given loopback address straight to the clock's
// discovery socket, as a server that answers a probe does.
void Answer(const TMainForm& form, const char* from, const QByteArray& datagram) {
    QUdpSocket sender;
    sender.bind(QHostAddress(QString(from)), 0);
    sender.writeDatagram(datagram, QHostAddress::LocalHost,
                         static_cast<quint16>(form.UDPZNServerSuche.LocalPort()));
}

QByteArray Reply(quint16 port) {
    return "ZNSERVERPORT:" + QByteArray::number(port) + "\r\n";
}

// Two bus servers on every address, for the cases where two replies name
// one each.
struct TwoServers {
    BusServer first;
    BusServer second;

    bool Listen() {
        return first.Listen(QHostAddress::AnyIPv4) && second.Listen(QHostAddress::AnyIPv4);
    }
};

} // namespace

class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void replyText_data();
    void replyText();
    void findsTheServerAndProbesOnlyWhileDown();
    void searchGoesOnWhileTheProbeCannotLeave_data();
    void searchGoesOnWhileTheProbeCannotLeave();
    void replyHandling_data();
    void replyHandling();
    void twoServersAnswerTheSameProbe();
    void replyWhileConnectedKeepsTheConnection();
    void replyDuringAnAttemptFailsQuietly();
    void replyAfterTheAttemptFailedInTheSamePassIsRefused();
    void knownServerComesFirstAtTheNextStart();
    void junkAfterEveryProbeDoesNotHideTheReply();

private:
    // The clock in mode UDP, counting the calls of its reply handler, once
    // its first probe has opened the discovery socket; false, the case
    // failed, when that did not happen in time.
    bool StartDiscovering(RunningClock& clock);
    int replies_ = 0;
    // Counts the ticks of the form's connect timer from now on.
    void CountTicks(TMainForm& form);
    int connectTicks_ = 0;
};

void DiscoveryTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // Probes and port 57111 are this suite's alone, even beside other suites.
    const QString error = EnterOwnNetwork();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

bool DiscoveryTest::StartDiscovering(RunningClock& clock) {
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    // The replies here answer a probe: they count however slow a loaded
    // machine is.
    form.SetzeZNAntwortFenster(std::chrono::minutes(1));
    CountTicks(form);
    replies_ = 0;
    auto handler = form.UDPZNServerSuche.OnDataAvailable;
    form.UDPZNServerSuche.OnDataAvailable = [this, handler](TWSocket& sender, std::uint16_t error) {
        handler(sender, error);
        ++replies_;
    };
    [&] { QTRY_COMPARE(form.UDPZNServerSuche.State(), wsConnected); }();
    return !QTest::currentTestFailed();
}

void DiscoveryTest::CountTicks(TMainForm& form) {
    connectTicks_ = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [this, tick](TTimer& sender) {
        tick(sender);
        ++connectTicks_;
    };
}

void DiscoveryTest::replyText_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("isReply");
    QTest::addColumn<int>("port");
    const auto reply = [](const char* name, const QByteArray& datagram, int port) {
        QTest::newRow(name) << datagram << true << port;
    };
    const auto noReply = [](const char* name, const QByteArray& datagram) {
        QTest::newRow(name) << datagram << false << 0;
    };
    reply("port", "ZNSERVERPORT:50099", 50099);
    reply("port and line end", "ZNSERVERPORT:50099\r\n", 50099);
    reply("blanks around", "ZNSERVERPORT: 50099 ", 50099);
    reply("only blanks", "ZNSERVERPORT:   ", 0);
    reply("nothing behind", "ZNSERVERPORT:", 0);
    reply("letters only", "ZNSERVERPORT:abc", 0);
    reply("digits then letters", "ZNSERVERPORT:12ab", 12);
    reply("above the port range", "ZNSERVERPORT:70000", 70000);
    reply("tab is no blank", "ZNSERVERPORT:\t50099", 0);
    reply("zero byte ends the text",
          QByteArray("ZNSERVERPORT:50099\0"
                     "123",
                     22),
          50099);
    reply("minus", "ZNSERVERPORT:-5", -5);
    reply("largest", "ZNSERVERPORT:2147483647", std::numeric_limits<std::int32_t>::max());
    reply("smallest", "ZNSERVERPORT:-2147483648", std::numeric_limits<std::int32_t>::min());
    reply("too large for 32 bits", "ZNSERVERPORT:2147483648", 0);
    reply("far too large", "ZNSERVERPORT:" + QByteArray(300, '9'), 0);
    noReply("empty", "");
    noReply("lower case", "znserverport:50099");
    noReply("leading blank", " ZNSERVERPORT:50099");
    noReply("without colon", "ZNSERVERPORT50099");
    noReply("prefix cut short", "ZNSERVERPORT");
    noReply("the probe", "ZNSERVER?");
    noReply("zero byte first", QByteArray("\0ZNSERVERPORT:50099", 19));
    noReply("zero byte in the prefix", QByteArray("ZNSERVER\0PORT:50099", 19));
}

void DiscoveryTest::replyText() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, isReply);
    QFETCH(int, port);
    const auto read =
        ZNServerPortAusAntwort(std::string_view(datagram.constData(), datagram.size()));
    QCOMPARE(read.has_value(), isReply);
    if (isReply)
        QCOMPARE(*read, port);
}

// Probes go out once a second from one port while no server is known, the
// server found is the reply's sender at the announced port, and probes stop
// while connected and start again when the connection is lost.
void DiscoveryTest::findsTheServerAndProbesOnlyWhileDown() {
    ZNResponder responder;
    QVERIFY(responder.Bound());
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");
    // Each tick while down sends one probe; one while connected sends none.
    int ticksDown = 0;
    int ticksConnected = 0;
    auto tick = form.ConnectTimer.OnTimer;
    form.ConnectTimer.OnTimer = [&](TTimer& sender) {
        ++(form.ZLVBusVerbunden() ? ticksConnected : ticksDown);
        tick(sender);
    };

    QTRY_COMPARE_WITH_TIMEOUT(responder.probes.size(), 3, 4500);
    const int localPort = form.UDPZNServerSuche.LocalPort();
    for (int i = 0; i < responder.probes.size(); ++i) {
        const ZNResponder::Probe& probe = responder.probes[i];
        QCOMPARE(probe.data, QByteArray("ZNSERVER?"));
        QCOMPARE(probe.sender, QHostAddress("127.0.0.1"));
        QCOMPARE(int(probe.senderPort), localPort);
        if (i > 0) {
            const qint64 gap = probe.atMs - responder.probes[i - 1].atMs;
            QVERIFY2(gap >= 990, qPrintable(QString::number(gap))); // never before the second is up
        }
    }
    QVERIFY(clock.statusLog.isEmpty());

    responder.reply = Reply(server.Port());
    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 1, 2500);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.1"));
    QCOMPARE(form.ZLVBusPort, std::to_string(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmUdp, 1), 3000);
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));

    // While connected the connect timer sleeps after its next tick, which
    // sends no probe, and seconds of telegrams go by without one.
    QTRY_VERIFY_WITH_TIMEOUT(!form.ConnectTimer.Enabled(), 2500);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmUdp, 3), 4000);
    QTRY_COMPARE(responder.probes.size(), ticksDown);
    QVERIFY(ticksConnected <= 1);
    const qsizetype probesWhenConnected = responder.probes.size();

    server.connections[0]->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 2, 3000);
    QVERIFY(responder.probes.size() > probesWhenConnected);
    QCOMPARE(int(responder.probes.last().senderPort), localPort);
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmUdp, 1), 3000);
    QVERIFY(clock.boxes.seen().empty());
}

// The probes cannot leave: a machine whose network is not up yet, or a
// firewall rule that forbids them (it may be lifted, as a route may come).
// The search goes on, without a box, until they can.
void DiscoveryTest::searchGoesOnWhileTheProbeCannotLeave_data() {
    QTest::addColumn<QStringList>("forbid"); // the tool, then its arguments
    QTest::addColumn<QStringList>("allow");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no route") << QStringList{"ip", "route", "del", "default"}
                              << QStringList{"ip",  "route", "add", "default",
                                             "dev", "lo",    "src", "127.0.0.1"}
                              << "10051 (Network is unreachable)";
    QTest::newRow("a firewall forbids it")
        << QStringList{"nft", "add table inet velmora_probe; add chain inet velmora_probe out "
                              "{ type filter hook output priority 0; }; add rule inet "
                              "velmora_probe out udp dport 57111 drop"}
        << QStringList{"nft", "delete table inet velmora_probe"} << "10013 (Permission denied)";
}

void DiscoveryTest::searchGoesOnWhileTheProbeCannotLeave() {
    QFETCH(QStringList, forbid);
    QFETCH(QStringList, allow);
    QFETCH(QString, logged);
    const auto run = [](const QStringList& command) {
        return RunNetworkTool(command.first(), command.mid(1));
    };
    QCOMPARE(run(forbid), QString());
    auto allowAnyway = qScopeGuard([&] { run(allow); });
    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    // The replies here answer a probe: they count however slow a loaded
    // machine is.
    form.SetzeZNAntwortFenster(std::chrono::minutes(1));
    CountTicks(form);
    QTRY_VERIFY(connectTicks_ >= 5); // five probes that cannot leave
    QCOMPARE(form.UDPZNServerSuche.State(), wsConnected);
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());
    // Without a route, the probe may be on a network without IPv4.
    const QString hint = logged.startsWith("10051") ? ". Discovery needs IPv4: on a network "
                                                      "without it, name the server (SERVER, "
                                                      "with MODUS NEU or ALT)"
                                                    : "";
    QCOMPARE(log.lines.filter("cannot leave"),
             QStringList{"the discovery probe cannot leave: " + logged + "; trying every second" +
                         hint});

    allowAnyway.dismiss();
    QCOMPARE(run(allow), QString());
    ZNResponder responder;
    BusServer server;
    QVERIFY(server.Listen());
    responder.reply = Reply(server.Port());
    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 1, 2500);
    QTRY_VERIFY(server.Last().startsWith(kLogOn));
    QVERIFY(clock.boxes.seen().empty());
}

// What a reply does to the window, for the replies that need a socket to
// tell: sizes around the read limit, the sender's address taken as the
// server, ports that cannot be connected to. What the text of a reply means
// is the table of replyText.
void DiscoveryTest::replyHandling_data() {
    QTest::addColumn<QByteArray>("datagram"); // %P: the port the bus server listens on
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("connects");
    const QString unchangedServer = "127.0.0.1";
    const QString unchangedPort = "50099";
    const auto ignored = [&](const char* name, const QByteArray& datagram) {
        QTest::newRow(name) << datagram << unchangedServer << unchangedPort << false;
    };
    // 18 bytes: the prefix and a port of five digits.
    ignored("2048 bytes", "ZNSERVERPORT:%P" + QByteArray(2048 - 18, ' '));
    ignored("65000 bytes", "ZNSERVERPORT:%P" + QByteArray(65000 - 18, ' '));
    // Accepted, but the port is none: the attempt fails without a word.
    QTest::newRow("no number") << QByteArray("ZNSERVERPORT:") << "127.0.0.2"
                               << "0" << false;
    QTest::newRow("above 65535") << QByteArray("ZNSERVERPORT:70000") << "127.0.0.2"
                                 << "70000" << false;
    QTest::newRow("2047 bytes") << "ZNSERVERPORT:%P" + QByteArray(2047 - 18, ' ') << "127.0.0.2"
                                << "%P" << true;
}

void DiscoveryTest::replyHandling() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(bool, connects);
    BusServer bus;
    QVERIFY(bus.Listen(QHostAddress::AnyIPv4, 0));
    QVERIFY(bus.Port() >= 10000); // five digits, as the lengths above count
    const QByteArray busPort = QByteArray::number(bus.Port());
    datagram.replace("%P", busPort);
    port.replace("%P", busPort);
    RunningClock clock;
    QVERIFY(StartDiscovering(clock));
    TMainForm& form = *clock.form;

    Answer(form, "127.0.0.2", datagram);
    QTRY_COMPARE(replies_, 1);
    QCOMPARE(QString::fromStdString(form.ZLVBusServer), server);
    QCOMPARE(QString::fromStdString(form.ZLVBusPort), port);
    if (connects) {
        QCOMPARE(form.ZLVBusClient.State(), wsConnected);
        QTRY_COMPARE(bus.Last().left(kLogOn.size()), kLogOn);
        QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    } else {
        const int ticks = connectTicks_;
        QTRY_VERIFY(connectTicks_ >= ticks + 3);
        QCOMPARE(bus.Accepted(), 0);
        QCOMPARE(form.ZLVBusClient.State(), wsClosed);
        QCOMPARE(clock.Status(), QString());
    }
    // Nothing a reply does stops the search or shows a box; a connection
    // puts it to sleep.
    if (connects)
        QTRY_VERIFY(!form.ConnectTimer.Enabled());
    else
        QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());
}

// The reply handled first wins; the second changes nothing, not even the
// fields, whether it comes while that attempt waits or once it is up.
void DiscoveryTest::twoServersAnswerTheSameProbe() {
    TwoServers servers;
    QVERIFY(servers.Listen());
    auto& [first, second] = servers;
    RunningClock clock;
    QVERIFY(StartDiscovering(clock));
    TMainForm& form = *clock.form;

    Answer(form, "127.0.0.2", Reply(first.Port()));
    Answer(form, "127.0.0.3", Reply(second.Port()));
    QTRY_COMPARE(replies_, 2);
    QTRY_VERIFY(first.Last().startsWith(kLogOn));
    QCOMPARE(first.connections[0]->localAddress(), QHostAddress("127.0.0.2"));
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.2"));
    QCOMPARE(form.ZLVBusPort, std::to_string(first.Port()));
    // The connect timer goes to sleep: nothing more happens while connected.
    QTRY_VERIFY(!form.ConnectTimer.Enabled());
    QTRY_VERIFY(IsLogOnThenClock(first.Last(), zmUdp, 1));
    QCOMPARE(first.Accepted(), 1);
    QCOMPARE(second.Accepted(), 0);
    QCOMPARE(first.Last().count(kLogOn), 1);
    QCOMPARE(form.ZLVBusClient.State(), wsConnected);
}

void DiscoveryTest::replyWhileConnectedKeepsTheConnection() {
    TwoServers servers;
    QVERIFY(servers.Listen());
    auto& [first, second] = servers;
    RunningClock clock;
    QVERIFY(StartDiscovering(clock));
    TMainForm& form = *clock.form;
    Answer(form, "127.0.0.2", Reply(first.Port()));
    QTRY_VERIFY(first.Last().startsWith(kLogOn));

    Answer(form, "127.0.0.3", Reply(second.Port()));
    QTRY_COMPARE(replies_, 2);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.2"));
    QCOMPARE(form.ZLVBusPort, std::to_string(first.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(first.Last(), zmUdp, 2), 3500);
    QCOMPARE(first.Accepted(), 1);
    QCOMPARE(first.connections[0]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(second.Accepted(), 0);
    QCOMPARE(clock.statusLog, QStringList{"ZLV-Bus ok!"});
}

// The first reply names a server that never answers; a second reply, handled
// inside that attempt's wait, is refused and changes nothing, and the attempt
// goes on to the first server.
void DiscoveryTest::replyDuringAnAttemptFailsQuietly() {
    SilentServer silent("127.0.0.2");
    QVERIFY(silent.Port() != 0);
    BusServer other;
    QVERIFY(other.Listen(QHostAddress::AnyIPv4));
    RunningClock clock;
    QVERIFY(StartDiscovering(clock));
    TMainForm& form = *clock.form;

    // The second reply goes out from the first pass of the outer attempt's
    // wait, and the snapshot is taken as soon as its nested handling has
    // returned, while the outer attempt still waits: events of that wait, not
    // a moment that races the clock's own connect limit.
    std::string addrInWait;
    std::string portInWait;
    TSocketState stateInWait = wsInvalidState;
    int repliesInWait = 0;
    int handling = 0;
    bool secondSent = false;
    auto handler = form.UDPZNServerSuche.OnDataAvailable;
    form.UDPZNServerSuche.OnDataAvailable = [&, handler](TWSocket& sender, std::uint16_t error) {
        if (!secondSent) {
            secondSent = true;
            QTimer::singleShot(0, [&] { Answer(form, "127.0.0.3", Reply(other.Port())); });
        }
        ++handling;
        handler(sender, error);
        --handling;
        if (handling > 0 && stateInWait == wsInvalidState) {
            addrInWait = form.ZLVBusClient.Addr();
            portInWait = form.ZLVBusClient.Port();
            stateInWait = form.ZLVBusClient.State();
            repliesInWait = replies_;
            form.close();
        }
    };
    QTimer::singleShot(0, [&] { Answer(form, "127.0.0.2", Reply(silent.Port())); });
    QVERIFY(clock.RunUntilClosed());
    QCOMPARE(stateInWait, wsConnecting);
    QCOMPARE(addrInWait, std::string("127.0.0.2"));
    QCOMPARE(portInWait, std::to_string(silent.Port()));
    // The nested reply has ended; the outer one was still waiting.
    QCOMPARE(repliesInWait, 1);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.2"));
    QCOMPARE(form.ZLVBusPort, std::to_string(silent.Port()));
    QCOMPARE(other.Accepted(), 0);
    QVERIFY(clock.statusLog.isEmpty());
    QVERIFY(clock.boxes.seen().empty());
}

// A reply handled in the same pass of the wait in which the attempt that the
// probe led to failed is beyond the one attempt per probe: it starts nothing,
// and the server it names is connected, and logged on once, when it answers
// a later probe.
void DiscoveryTest::replyAfterTheAttemptFailedInTheSamePassIsRefused() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::AnyIPv4));
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    BusServer server;
    QVERIFY(server.Listen(QHostAddress::AnyIPv4));
    CapturedLog log("velmora.bus");
    RunningClock clock;
    QVERIFY(StartDiscovering(clock));
    TMainForm& form = *clock.form;
    form.ConnectTimer.SetInterval(60 * 60 * 1000); // the probes are the test's from here on

    auto closedHandler = form.ZLVBusClient.OnSessionClosed;
    int stateAfterNested = -1;
    form.ZLVBusClient.OnSessionClosed = [&](TWSocket& sender, std::uint16_t error) {
        closedHandler(sender, error);
        if (stateAfterNested >= 0)
            return;
        // The next reply is there already and is handled in this pass.
        Answer(form, "127.0.0.3", Reply(server.Port()));
        form.UDPZNServerSuche.OnDataAvailable(form.UDPZNServerSuche, 0);
        stateAfterNested = form.ZLVBusClient.State();
    };
    clock.Attempt(); // a probe
    Answer(form, "127.0.0.2", Reply(refusedPort));
    QTRY_COMPARE(stateAfterNested, static_cast<int>(wsClosed));
    // Read in that pass, or, where a loaded system delivers it later, after.
    const QRegularExpression refused("^discovery replies refused: 1 beyond the one attempt per "
                                     "probe; the last from 127\\.0\\.0\\.3:");
    QTRY_VERIFY2(log.lines.filter(refused).size() == 1, qPrintable(log.lines.join('\n')));
    QCOMPARE(server.Accepted(), 0);

    clock.Attempt(); // the next probe, which the server answers
    Answer(form, "127.0.0.3", Reply(server.Port()));
    QTRY_VERIFY(server.Last().startsWith(kLogOn));
    QCOMPARE(server.Accepted(), 1);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.3"));
    QCOMPARE(clock.statusLog,
             (QStringList{"ZLV-Bus-Connect-Fehler #10061", "ZLV-Bus aus!", "ZLV-Bus ok!"}));
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmUdp, 1));
    QCOMPARE(server.Last().count(kLogOn), 1);
}

// A run that found a server writes it down; the next start gives it its time
// first, though another answers every probe before it.
void DiscoveryTest::knownServerComesFirstAtTheNextStart() {
    BusServer plant;
    BusServer stranger;
    QVERIFY(plant.Listen(QHostAddress::AnyIPv4));
    QVERIFY(stranger.Listen(QHostAddress::AnyIPv4));
    RunningClock clock;
    const QString file = clock.scratch.Path("state/velmora/known-server");
    QVERIFY(StartDiscovering(clock));
    TMainForm* form = clock.form.get();
    Answer(*form, "127.0.0.2", Reply(plant.Port()));
    QTRY_VERIFY(plant.Last().startsWith(kLogOn));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY2(written.readAll().startsWith("127.0.0.2 " + QByteArray::number(plant.Port()) + " "),
             qPrintable(file));

    CapturedLog log("velmora.bus");
    QVERIFY(StartDiscovering(clock)); // the clock started again
    form = clock.form.get();
    Answer(*form, "127.0.0.3", Reply(stranger.Port()));
    Answer(*form, "127.0.0.2", Reply(plant.Port()));
    QTRY_COMPARE(plant.Accepted(), 2);
    QTRY_VERIFY(form->ZLVBusVerbunden());
    QCOMPARE(stranger.Accepted(), 0);
    QCOMPARE(log.lines.filter("the known ZN server is 127.0.0.2:").size(), 1);
    QVERIFY(log.lines.filter("the bus server is now").isEmpty());
}

// Sixty datagrams of junk from as many hosts come in after every probe,
// then the server's reply: the reply is read late behind them, but counts by
// when it came, and the clock connects. The half second after a probe is the
// clock's own here, as in the field.
void DiscoveryTest::junkAfterEveryProbeDoesNotHideTheReply() {
    BusServer server;
    QVERIFY(server.Listen(QHostAddress::AnyIPv4));
    // The probe port before the junk's: sixty ports of the system's choosing
    // may well include 57111.
    QUdpSocket probes;
    QVERIFY(probes.bind(QHostAddress::AnyIPv4, 57111));
    constexpr int kJunk = 60;
    std::vector<std::unique_ptr<QUdpSocket>> junk;
    for (int i = 0; i < kJunk; ++i) {
        junk.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(junk.back()->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)), 0));
    }
    int answered = 0;
    QObject::connect(&probes, &QUdpSocket::readyRead, [&] {
        while (probes.hasPendingDatagrams()) {
            const QNetworkDatagram probe = probes.receiveDatagram();
            const auto port = static_cast<quint16>(probe.senderPort());
            for (const auto& socket : junk)
                socket->writeDatagram("ZNSERVER? junk", probe.senderAddress(), port);
            probes.writeDatagram(Reply(server.Port()), probe.senderAddress(), port);
            ++answered;
        }
    });
    CapturedLog log("velmora.bus");
    RunningClock clock;
    // Probes at the field's pace: what waits unread when one leaves is dropped.
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().startsWith(kLogOn), 10000);
    QVERIFY(answered >= 1);
    QCOMPARE(form.ZLVBusServer, std::string("127.0.0.1"));
}

QTEST_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
