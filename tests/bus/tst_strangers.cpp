// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FarServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/TelegramStream.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace {

const QByteArray kLogOn = "ID:UHR,Uhr\r\n";

// A PC with two cards: the plant card, where the ZN server and the bus
// server are, and the guest card, which has the default route and where
// strangers are.
const SecondHost::Network kGuest{"velmora0", "velmora1", "10.77.0", true};
const SecondHost::Network kPlant{"velmora2", "velmora3", "10.78.0", false};
const char* kPlantCardAddress = "10.78.0.1";
const char* kPlantServerAddress = "10.78.0.2";

// How a stranger on the guest network sends replies to the clock.
enum class Sends {
    TenASecond,       // whether a probe is out or not
    AnswersEachProbe, // at once, as a ZN server would
    AtLineRate,       // as fast as the system takes them, ten thousand
};

// A host on the guest network that sends discovery replies from an address
// of its choosing, its own or forged, to the clock's discovery port.
class Stranger {
public:
    // `source`: the address the replies come from; one that is not the
    // guest host's own is given to it, as a forger's raw socket would write
    // it. `to`: where they go, the clock's guest card unless another;
    // `clockPort` 0: to the port each probe came from.
    QString Create(SecondHost& guest, const QString& source, const QString& to, quint16 clockPort,
                   Sends sends, const QByteArray& reply) {
        if (source != guest.ThereAddress()) {
            if (QString error =
                    guest.RunIpThere({"addr", "add", source + "/32", "dev", "velmora1"});
                !error.isEmpty())
                return error;
        }
        if (to != guest.HereAddress()) {
            if (QString error = guest.RunIpThere({"route", "add", to + "/32", "dev", "velmora1"});
                !error.isEmpty())
                return error;
        }
        bool bound = false;
        const QString inside = guest.Inside([&] {
            out_ = std::make_unique<QUdpSocket>();
            probes_ = std::make_unique<QUdpSocket>();
            // The probe port first: a port of the system's choosing may be 57111.
            bound = probes_->bind(QHostAddress::AnyIPv4, 57111, QUdpSocket::ShareAddress) &&
                    out_->bind(QHostAddress(source), 0);
        });
        if (!inside.isEmpty())
            return inside;
        if (!bound)
            return "the stranger's sockets did not bind";
        const auto send = [this, to, clockPort, reply] {
            out_->writeDatagram(reply, QHostAddress(to), clockPort);
            ++sent;
        };
        switch (sends) {
        case Sends::TenASecond:
            QObject::connect(&timer_, &QTimer::timeout, send);
            timer_.start(100);
            break;
        case Sends::AnswersEachProbe:
            // To the port each probe came from, where none was given.
            QObject::connect(probes_.get(), &QUdpSocket::readyRead, [this, to, clockPort, reply] {
                while (probes_->hasPendingDatagrams()) {
                    const QNetworkDatagram probe = probes_->receiveDatagram();
                    out_->writeDatagram(reply, QHostAddress(to),
                                        clockPort != 0 ? clockPort
                                                       : static_cast<quint16>(probe.senderPort()));
                    ++sent;
                }
            });
            break;
        case Sends::AtLineRate:
            // A burst: while it lasts, it may delay discovery (here more than
            // in life, since the server's answer leaves from this thread too).
            QObject::connect(&timer_, &QTimer::timeout, [this, send] {
                for (int i = 0; i < 500; ++i)
                    send();
                if (sent >= 10000)
                    timer_.stop();
            });
            timer_.start(10);
            break;
        }
        return {};
    }

    int sent = 0;

private:
    std::unique_ptr<QUdpSocket> out_;
    std::unique_ptr<QUdpSocket> probes_;
    QTimer timer_;
};

// The two networks of the PC, the plant server on the one and a bus server
// of a stranger's on the other.
struct GuestAndPlant {
    SecondHost guest{kGuest};
    ZNHost plant;
    BusServer strangers;

    // Returns an empty text, or what went wrong.
    QString Create() {
        if (QString error = guest.Create(); !error.isEmpty())
            return error;
        if (QString error = plant.Create(kPlant, true); !error.isEmpty())
            return error;
        return ServeOnFarHost(guest, strangers);
    }
};

} // namespace

// Strangers on another network of the machine, or on the same one, cannot
// steer the clock: it believes only replies to its own probes, from the link
// each probe went out on, while it is searching, one attempt per probe, and
// it goes back to the server it was connected to.
class StrangersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void strangerCannotTakeTheClock_data();
    void strangerCannotTakeTheClock();
    void knownServerHoldsAgainstAStrangerWhoAnswersFirst_data();
    void knownServerHoldsAgainstAStrangerWhoAnswersFirst();
    void cardWithTwoSubnetsProbesFromBoth();
    void serverOnTheClocksOwnMachineIsFound();
    void aFirewallThatDropsTheRepliesIsNamed();
    void onlyTheNamedCardsAreSearched_data();
    void onlyTheNamedCardsAreSearched();
};

void StrangersTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
}

// The clock has found the plant server and is connected; a stranger on the
// guest network starts sending; then the plant server closes the link. The
// clock goes back to the plant server, and no server the stranger names ever
// sees a connection: not the stranger's own, not one on the plant network
// that a forged source would relay the clock to.
void StrangersTest::strangerCannotTakeTheClock_data() {
    QTest::addColumn<QString>("source"); // of the stranger's replies
    QTest::addColumn<QString>("to");     // their destination
    QTest::addColumn<int>("sends");
    QTest::addColumn<bool>("namesPlantPort"); // else the stranger's own server
    QTest::addColumn<QString>("refusal");     // in the log, where one is certain
    const QString guestCard = "10.77.0.1";
    QTest::newRow("unsolicited, ten a second")
        << "10.77.0.2" << guestCard << int(Sends::TenASecond) << false << "while connected";
    QTest::newRow("forged as the plant server")
        << kPlantServerAddress << guestCard << int(Sends::TenASecond) << true
        << "from outside the probe's subnet";
    QTest::newRow("to the plant card's address, across the guest network")
        << "10.77.0.2" << kPlantCardAddress << int(Sends::TenASecond) << false
        << "not by the card and address a probe left from";
    QTest::newRow("a flood at line rate")
        << "10.77.0.2" << guestCard << int(Sends::AtLineRate) << false << "while connected";
    QTest::newRow("answers each probe with its own server")
        << "10.77.0.2" << guestCard << int(Sends::AnswersEachProbe) << false << QString();
    QTest::newRow("answers each probe, forged as another address on the link")
        << "10.77.0.9" << guestCard << int(Sends::AnswersEachProbe) << false << QString();
}

void StrangersTest::strangerCannotTakeTheClock() {
    QFETCH(QString, source);
    QFETCH(QString, to);
    QFETCH(int, sends);
    QFETCH(bool, namesPlantPort);
    QFETCH(QString, refusal);
    GuestAndPlant networks;
    QString created = networks.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    auto& [guest, plant, strangers] = networks;
    BusServer relayed; // another port of the plant server's host
    const QString serving = ServeOnFarHost(*plant.host, relayed);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));

    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");
    QTRY_VERIFY_WITH_TIMEOUT(plant.server->Last().startsWith(kLogOn), 5000);

    Stranger stranger;
    const quint16 named = namesPlantPort ? relayed.Port() : strangers.Port();
    created =
        stranger.Create(guest, source, to, static_cast<quint16>(form.UDPZNServerSuche.LocalPort()),
                        static_cast<Sends>(sends), "ZNSERVERPORT:" + QByteArray::number(named));
    QVERIFY2(created.isEmpty(), qPrintable(created));
    if (!refusal.isEmpty())
        QTRY_VERIFY(!log.lines.filter(", " + refusal).isEmpty());

    plant.server->connections[0]->close();
    QTRY_VERIFY_WITH_TIMEOUT(
        plant.server->Accepted() == 2 && plant.server->Last().startsWith(kLogOn), 10000);
    QVERIFY(stranger.sent > 0);
    QCOMPARE(form.ZLVBusServer, std::string(kPlantServerAddress));
    QCOMPARE(strangers.Accepted(), 0);
    QCOMPARE(relayed.Accepted(), 0);
    QVERIFY(log.lines.filter("the bus server is now").isEmpty());
    QVERIFY(clock.boxes.seen().empty());
}

// A stranger on the guest network answers every probe at once with a bus
// server of his own, while the clock is away from the plant server it knows:
// started again, or after the plant host was gone for two seconds. The
// known server gets its time first, and the clock goes back to it.
void StrangersTest::knownServerHoldsAgainstAStrangerWhoAnswersFirst_data() {
    QTest::addColumn<QString>("hiccup");
    QTest::newRow("the clock started again") << "restart";
    QTest::newRow("the plant host away for 2 s") << "host away";
}

void StrangersTest::knownServerHoldsAgainstAStrangerWhoAnswersFirst() {
    QFETCH(QString, hiccup);
    GuestAndPlant networks;
    QString created = networks.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    auto& [guest, plant, strangers] = networks;

    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm* form = &clock.Start(zmUdp, "127.0.0.1", "50099");
    QTRY_VERIFY_WITH_TIMEOUT(plant.server->Last().startsWith(kLogOn), 5000);
    Stranger stranger;
    created = stranger.Create(guest, guest.ThereAddress(), guest.HereAddress(), 0,
                              Sends::AnswersEachProbe,
                              "ZNSERVERPORT:" + QByteArray::number(strangers.Port()));
    QVERIFY2(created.isEmpty(), qPrintable(created));
    if (hiccup == "restart")
        form = &clock.Start(zmUdp, "127.0.0.1", "50099");
    if (hiccup == "host away") {
        // Its address gone, the host answers nothing: no acknowledgement, no
        // reply to a probe.
        const QStringList address{"10.78.0.2/24", "dev", "velmora3"};
        QVERIFY(plant.host->RunIpThere(QStringList{"addr", "del"} + address).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!form->ZLVBusVerbunden(), 10000);
        QTimer::singleShot(2000, [&plant, address] {
            QVERIFY(plant.host->RunIpThere(QStringList{"addr", "add"} + address).isEmpty());
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        plant.server->Accepted() == 2 && plant.server->Last().startsWith(kLogOn), 15000);
    QVERIFY(stranger.sent > 0);
    QCOMPARE(strangers.Accepted(), 0);
    QCOMPARE(form->ZLVBusServer, std::string(kPlantServerAddress));
    QVERIFY(log.lines.filter("the bus server is now").isEmpty());
}

// The plant card holds a second subnet, and the ZN server is in that one
// only: the probe leaves from both of the card's addresses, and the server
// answers the one from its own subnet.
void StrangersTest::cardWithTwoSubnetsProbesFromBoth() {
    ZNHost plant;
    const QString created = plant.Create(kPlant, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    QVERIFY(RunIp({"addr", "add", "10.79.0.1/24", "dev", "velmora2"}).isEmpty());
    QVERIFY(plant.host->RunIpThere({"addr", "del", "10.78.0.2/24", "dev", "velmora3"}).isEmpty());
    QVERIFY(plant.host->RunIpThere({"addr", "add", "10.79.0.2/24", "dev", "velmora3"}).isEmpty());

    CapturedLog log("velmora.bus");
    RunningClock clock;
    QElapsedTimer started;
    started.start();
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");
    QTRY_VERIFY_WITH_TIMEOUT(plant.server->Last().startsWith(kLogOn), 5000);
    qInfo("found in the second subnet %lld ms after the start", started.elapsed());
    QCOMPARE(form.ZLVBusServer, std::string("10.79.0.2"));
    QCOMPARE(log.lines.filter("discovery probes leave"),
             QStringList{"discovery probes leave from velmora2 10.78.0.1 10.79.0.1"});
    QSet<QString> sources;
    for (const ZNResponder::Probe& probe : plant.responder->probes)
        sources << probe.sender.toString();
    QCOMPARE(sources, (QSet<QString>{"10.78.0.1", "10.79.0.1"}));
}

// The ZN server runs on the clock's machine: it hears the probe looped back
// and answers to the card's address, by loopback, which counts.
void StrangersTest::serverOnTheClocksOwnMachineIsFound() {
    SecondHost guest(kGuest); // only for a card that can broadcast
    const QString created = guest.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
    BusServer server;
    QVERIFY(server.Listen(QHostAddress::AnyIPv4));
    ZNResponder responder;
    QVERIFY(responder.Bound());
    responder.reply = "ZNSERVERPORT:" + QByteArray::number(server.Port());

    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.Last().startsWith(kLogOn), 5000);
    QCOMPARE(form.ZLVBusServer, guest.HereAddress().toStdString());
}

// A stateful firewall on the clock's machine drops what no flow of its own
// expects, and the reply to a broadcast is such: the server answers every
// probe, nothing reaches the clock, and the log says what may be the cause,
// with the rule that lets the replies in.
void StrangersTest::aFirewallThatDropsTheRepliesIsNamed() {
    ZNHost plant;
    const QString created = plant.Create(kPlant, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    const QString firewall = RunNetworkTool(
        "nft", {"add table inet velmora_fw; add chain inet velmora_fw in { type filter hook input "
                "priority 0; policy accept; }; add rule inet velmora_fw in iifname velmora2 ct "
                "state established,related accept; add rule inet velmora_fw in iifname velmora2 "
                "drop"});
    QVERIFY2(firewall.isEmpty(), qPrintable(firewall));
    const auto undo = qScopeGuard([] { RunNetworkTool("nft", {"delete table inet velmora_fw"}); });

    CapturedLog log("velmora.bus");
    RunningClock clock;
    clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter("a firewall on this machine may drop").isEmpty(),
                             10000);
    // The server heard the probes and answered them: it was the firewall.
    QVERIFY(!plant.responder->probes.isEmpty());
    QCOMPARE(plant.server->Accepted(), 0);
    const QString hint = log.lines.filter("a firewall on this machine may drop").first();
    QVERIFY2(hint.startsWith("30 discovery probes have left by the cards in "), qPrintable(hint));
    QVERIFY2(hint.endsWith(" s and nothing came back: a firewall on this machine may drop the "
                           "replies, which come from UDP port 57111 (with nftables: nft add rule "
                           "inet filter input udp sport 57111 accept)"),
             qPrintable(hint));
}

// NETZKARTEN names the cards discovery may use: no probe leaves by another,
// and a name that no card has sends none at all, which the log says.
void StrangersTest::onlyTheNamedCardsAreSearched_data() {
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<bool>("found");
    QTest::newRow("the plant card") << QStringList{"velmora2"} << true;
    QTest::newRow("no such card") << QStringList{"velmora9"} << false;
}

void StrangersTest::onlyTheNamedCardsAreSearched() {
    QFETCH(QStringList, cards);
    QFETCH(bool, found);
    ZNHost guest;
    QString created = guest.Create(kGuest, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    ZNHost plant;
    created = plant.Create(kPlant, true);
    QVERIFY2(created.isEmpty(), qPrintable(created));

    CapturedLog log("velmora.bus");
    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099", RunningClock::kFastRetryMs);
    for (const QString& card : cards)
        form.ZNSucheNetzkarten.push_back(card.toStdString());
    if (found) {
        QTRY_VERIFY_WITH_TIMEOUT(plant.server->Last().startsWith(kLogOn), 5000);
        QCOMPARE(log.lines.filter("discovery probes leave"),
                 QStringList{"discovery probes leave from velmora2 10.78.0.1"});
    } else {
        QTRY_VERIFY(!log.lines.isEmpty());
        QCOMPARE(log.lines, QStringList{"the discovery probe cannot leave: none of the cards it "
                                        "may use (velmora9) is up with an IPv4 address; trying "
                                        "every second"});
        QCOMPARE(plant.responder->probes.size(), 0);
    }
    QCOMPARE(guest.responder->probes.size(), 0);
    QCOMPARE(guest.server->Accepted(), 0);
}

QTEST_MAIN(StrangersTest)
#include "tst_strangers.moc"
