// SPDX-License-Identifier: MIT
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/RouteLookup.h"
#include "platform/net/UdpSocket.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"

#include <QUdpSocket>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <net/if.h>

namespace {

// A machine with two cards, each a veth pair whose far end stays here
// without an address: an office card, which usually has the default route,
// and a plant card on a network of its own.
struct Card {
    const char* name;
    const char* peer;
    const char* address;
};
constexpr Card kOffice{"office0", "office0p", "10.81.0.1"};
constexpr Card kPlant{"plant0", "plant0p", "10.82.0.1"};

QStringList Words(const QString& text) {
    return text.split(' ', Qt::SkipEmptyParts);
}

// Whether the paths name the card, and with the default route.
std::optional<bool> CarriesDefault(const std::vector<BroadcastPath>& paths, const Card& card) {
    const auto path = std::find_if(paths.begin(), paths.end(),
                                   [&](const BroadcastPath& p) { return p.name == card.name; });
    if (path == paths.end())
        return std::nullopt;
    return path->carriesDefaultRoute;
}

bool Holds(const std::vector<unsigned int>& cards, unsigned int index) {
    return std::find(cards.begin(), cards.end(), index) != cards.end();
}

} // namespace

class BroadcastPathsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pathsTellTheDefaultRoutesCard_data();
    void pathsTellTheDefaultRoutesCard();

private:
    QStringList routes_; // the test's, taken away after it
};

void BroadcastPathsTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    for (const Card& card : {kOffice, kPlant}) {
        for (const QStringList& command :
             {QStringList{"link", "add", card.name, "type", "veth", "peer", "name", card.peer},
              QStringList{"addr", "add", QString(card.address) + "/24", "dev", card.name},
              QStringList{"link", "set", card.name, "up"},
              QStringList{"link", "set", card.peer, "up"}}) {
            const QString error = RunIp(command);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }
    // Each row says where the default routes go, loopback's too.
    const QString error = RunIp({"route", "del", "default", "dev", "lo"});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void BroadcastPathsTest::cleanup() {
    for (const QString& route : routes_)
        RunIp(QStringList{"route", "del"} + Words(route));
    routes_.clear();
}

// A card carries the default route when an IPv4 default route of the main
// table leaves by it, whatever its metric. A route to a network, or a
// default in a table of its own (policy routing), is none.
void BroadcastPathsTest::pathsTellTheDefaultRoutesCard_data() {
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<bool>("office");
    QTest::addColumn<bool>("plant");
    QTest::newRow("on the office card")
        << QStringList{"default dev office0", "10.90.0.0/16 dev plant0"} << true << false;
    QTest::newRow("on the plant card, through a gateway")
        << QStringList{"default via 10.82.0.254 dev plant0"} << false << true;
    QTest::newRow("on both, by metric")
        << QStringList{"default dev office0 metric 10", "default dev plant0 metric 200"} << true
        << true;
    QTest::newRow("over two next hops")
        << QStringList{"default nexthop dev office0 nexthop dev plant0"} << true << true;
    QTest::newRow("on loopback only") << QStringList{"default dev lo"} << false << false;
    QTest::newRow("in another table only")
        << QStringList{"default dev plant0 table 100"} << false << false;
    QTest::newRow("no default route") << QStringList{} << false << false;
}

void BroadcastPathsTest::pathsTellTheDefaultRoutesCard() {
    QFETCH(QStringList, routes);
    QFETCH(bool, office);
    QFETCH(bool, plant);
    for (const QString& route : routes) {
        const QString error = RunIp(QStringList{"route", "add"} + Words(route));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        routes_ << route;
    }

    const std::vector<BroadcastPath> paths = BroadcastPaths();
    QCOMPARE(CarriesDefault(paths, kOffice), std::optional<bool>(office));
    QCOMPARE(CarriesDefault(paths, kPlant), std::optional<bool>(plant));
    in_addr plantAddress{};
    QCOMPARE(inet_pton(AF_INET, kPlant.address, &plantAddress), 1);
    const std::optional<BroadcastPath> plantPath = PathOfAddress(plantAddress);
    QVERIFY(plantPath);
    QCOMPARE(plantPath->carriesDefaultRoute, plant);

    // As a probe finds them: the paths it left by say the same.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::AnyIPv4, 0));
    UdpSocket probe;
    probe.SetAddr("255.255.255.255");
    probe.SetPort(std::to_string(receiver.localPort()));
    probe.SetProto("udp");
    probe.Connect();
    QCOMPARE(probe.SendStr("ZNSERVER?"), 9);
    QCOMPARE(CarriesDefault(probe.BroadcastPaths(), kOffice), std::optional<bool>(office));
    QCOMPARE(CarriesDefault(probe.BroadcastPaths(), kPlant), std::optional<bool>(plant));

    const std::vector<unsigned int> cards = DefaultRouteInterfaces();
    QCOMPARE(Holds(cards, if_nametoindex(kOffice.name)), office);
    QCOMPARE(Holds(cards, if_nametoindex(kPlant.name)), plant);
}

QTEST_MAIN(BroadcastPathsTest)
#include "tst_broadcastpaths.moc"
