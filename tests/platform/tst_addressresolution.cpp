// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"
#include "platform/net/RaceOrder.h"
#include "platform/net/SocketException.h"

#include <QtTest>
#include <sys/socket.h>

// The texts a socket is given, read as an address or a port: which text is
// an address, which a name to look up, and which is refused with the text
// the user sees. And the order in which a name's addresses race.
class AddressResolutionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: hostAddresses_data() fills the table, then hostAddresses()
    // runs once per row. Renaming one of a pair without the other breaks the link.
    void hostAddresses_data();
    void hostAddresses();
    void ports_data();
    void ports();
    void raceOrder_data();
    void raceOrder();
};

void AddressResolutionTest::hostAddresses_data() {
    QTest::addColumn<QString>("text");
    // Empty: refused as an invalid address; "no name": refused as a text no
    // host has; "name": to be looked up.
    QTest::addColumn<QString>("address");
    QTest::newRow("loopback") << "127.0.0.1"
                              << "127.0.0.1";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "255.255.255.255";
    // "010" has to come out as 10; the C library's inet_aton() would read the leading zero as
    // octal and give 8.
    QTest::newRow("leading zeros are decimal") << "010.001.000.009"
                                               << "10.1.0.9";
    QTest::newRow("octet too large") << "127.0.0.256"
                                     << "";
    // Twenty nines exceed even a 64-bit integer, so the octet must be refused without relying on a
    // conversion that wraps or overflows.
    QTest::newRow("huge octet") << "1.99999999999999999999.1.1"
                                << "";
    QTest::newRow("three numbers are a name") << "10.1.1"
                                              << "name";
    QTest::newRow("host name") << "bus.example"
                               << "name";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::1";
    QTest::newRow("IPv6 in brackets") << "[fd00::1]"
                                      << "fd00::1";
    // The zone has to survive the round trip as the interface's name, not as its index.
    QTest::newRow("IPv6 with a zone") << "fe80::1%lo"
                                      << "fe80::1%lo";
    // The same fe80:: address can exist on each link, so without a zone it does not say which card
    // to use.
    QTest::newRow("link-local without a zone") << "fe80::1"
                                               << "";
    QTest::newRow("link-local in brackets without a zone") << "[fe80::1]"
                                                           << "";
    // The mapped form is kept as IPv6 text and not shortened to 10.0.0.1.
    QTest::newRow("IPv4 in IPv6") << "::ffff:10.0.0.1"
                                  << "::ffff:10.0.0.1";
    QTest::newRow("a name in another script") << "uhr.b\xc3\xbcro.example"
                                              << "name";
    // No host name has a colon, brackets, a blank or a control character: a
    // setting that can never work, not a name that may appear later.
    QTest::newRow("too many colons") << ":::1"
                                     << "no name";
    QTest::newRow("name in brackets") << "[bus.example]"
                                      << "no name";
    QTest::newRow("name with a port") << "bus.example:50099"
                                      << "no name";
    QTest::newRow("two entries of a line") << "127.0.0.1 IPPORT:50099"
                                           << "no name";
    QTest::newRow("a tab") << "bus\texample"
                           << "no name";
}

void AddressResolutionTest::hostAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    try {
        const std::optional<SocketAddress> parsed = ParseHostAddress(text.toStdString());
        // A parse without a value stands for a name to look up. A row that expects a refusal fails
        // here if nothing is thrown, since neither an address nor "name" equals its expected text.
        QCOMPARE(parsed ? QString::fromStdString(parsed->Text()) : QString("name"), address);
    } catch (const ESocketException& e) {
        const QString said = e.what();
        // This has to come before the isEmpty() check below, which a "no name" row would fail
        // although its refusal is right.
        if (address == "no name") {
            QCOMPARE(said, "WSocketResolveHost: '" + text + "' Invalid Hostname.");
            return;
        }
        // A row that expects an address or a lookup ends here when the parser throws, with the
        // exception's text as the failure message.
        QVERIFY2(address.isEmpty(), e.what());
        // Compared without the final period, because the link-local text goes on with a colon at
        // this point.
        QVERIFY2(said.startsWith("WSocketResolveHost: '" + text + "' Invalid IP address"),
                 e.what());
        // A link-local address says what is missing.
        if (text.contains("fe80"))
            QCOMPARE(said, "WSocketResolveHost: '" + text +
                               "' Invalid IP address: a link-local address needs its network "
                               "card, as in " +
                               text + "%eth0");
        else
            QCOMPARE(said, "WSocketResolveHost: '" + text + "' Invalid IP address.");
    }
}

void AddressResolutionTest::ports_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::newRow("bus port") << "50099" << 50099;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    // This is 2^32 + 1: cut to 32 or 16 bits it would become 1, which is a valid port.
    QTest::newRow("too large to fit") << "4294967297" << 0;
    QTest::newRow("service name") << "http" << 80;
}

void AddressResolutionTest::ports() {
    QFETCH(QString, text);
    QFETCH(int, port);
    try {
        QCOMPARE(int(ResolvePort(text.toStdString(), "tcp")), port);
    } catch (const ESocketException& e) {
        // Only rows with port 0 may throw; for the others the exception's text is reported as the
        // failure.
        QVERIFY2(port == 0, e.what());
        QCOMPARE(QString(e.what()), QString("WSocketResolvePort: Invalid Port."));
    }
}

void AddressResolutionTest::raceOrder_data() {
    QTest::addColumn<QStringList>("resolved");
    QTest::addColumn<int>("firstFamily");
    QTest::addColumn<QStringList>("order");
    const QStringList mixed{"fd00::1", "fd00::2", "10.0.0.1", "10.0.0.2"};
    // AF_UNSPEC states no preference, so fd00::1, first in the list, makes IPv6 begin.
    QTest::newRow("the resolver's first family begins, then they take turns")
        << mixed << int(AF_UNSPEC) << QStringList{"fd00::1", "10.0.0.1", "fd00::2", "10.0.0.2"};
    QTest::newRow("the family that connected last begins")
        << mixed << int(AF_INET) << QStringList{"10.0.0.1", "fd00::1", "10.0.0.2", "fd00::2"};
    QTest::newRow("more of one family: its rest in the resolver's order")
        << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.2", "fd00::1"} << int(AF_INET6)
        << QStringList{"fd00::1", "10.0.0.1", "10.0.0.3", "10.0.0.2"};
    QTest::newRow("a family the name lacks changes nothing")
        << QStringList{"10.0.0.2", "10.0.0.1"} << int(AF_INET6)
        << QStringList{"10.0.0.2", "10.0.0.1"};
    QTest::newRow("one address") << QStringList{"::1"} << int(AF_INET) << QStringList{"::1"};
    QTest::newRow("none") << QStringList{} << int(AF_INET) << QStringList{};
}

void AddressResolutionTest::raceOrder() {
    QFETCH(QStringList, resolved);
    QFETCH(int, firstFamily);
    QFETCH(QStringList, order);
    std::vector<SocketAddress> addresses;
    // Each text in the table must be a literal address: for a name the parser returns no value,
    // and dereferencing that is undefined.
    for (const QString& text : resolved)
        addresses.push_back(*ParseHostAddress(text.toStdString()));
    QStringList raced;
    for (const SocketAddress& address : RaceOrder(addresses, firstFamily))
        raced << QString::fromStdString(address.Text());
    // Comparing whole lists also catches an address that was dropped or raced twice.
    QCOMPARE(raced, order);
}

// Runs the tests without creating an application object, so code that needs an event loop cannot
// be tested here.
QTEST_APPLESS_MAIN(AddressResolutionTest)
#include "tst_addressresolution.moc"
