// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"
#include "platform/net/WSocket.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/SocketEvents.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names of the suite's own, in a hosts file of its own; no name server.
const QByteArray kHosts = "127.0.0.1 localhost\n"
                          "::1 pair.velmora.test\n"
                          "127.0.0.3 pair.velmora.test\n"
                          "127.0.0.2 pair.velmora.test\n"
                          "::1 six.velmora.test\n";
const QByteArray kNsswitchConf = "hosts: files\n";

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
    void attemptFailsOnceWhenNoAddressAnswers();
    void ipv6Server_data();
    void ipv6Server();

private:
    QTemporaryDir files_;
    SocketEvents events_;
};

void HostNamesTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    const QString mounted = UseResolverFiles(files_.path(), "", kNsswitchConf, kHosts);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    // The order the tests below rely on: the resolver puts IPv6 first, then
    // keeps the order of the file.
    QCOMPARE(Texts(LookUpHostName("pair.velmora.test").addresses),
             (QStringList{"::1", "127.0.0.3", "127.0.0.2"}));
}

void HostNamesTest::init() {
    events_ = {};
}

// What the name server says may change (a name appears at boot, a typing
// mistake is mended): an outcome of the attempt, never an error of the call.
void HostNamesTest::nameAnswersAreOutcomes_data() {
    QTest::addColumn<QString>("addr");
    QTest::newRow("unknown name") << "no-such-host.velmora.test";
    QTest::newRow("address with a second entry behind it") << "127.0.0.1 IPPORT:50099";
    QTest::newRow("IPv6 address that is none") << ":::1";
}

void HostNamesTest::nameAnswersAreOutcomes() {
    QFETCH(QString, addr);
    TWSocket socket;
    events_.Attach(socket);
    socket.SetAddr(addr.toStdString());
    socket.SetPort("50099");
    socket.Connect();
    QCOMPARE(socket.State(), wsConnecting);
    QTRY_COMPARE(events_.log, (QStringList{"connected 11001", "closed 11001"}));
    QCOMPARE(socket.State(), wsClosed);
    socket.RaiseConnectError(); // nothing kept to raise
}

// The name's first two addresses refuse; the attempt goes on with the next
// without an event in between, and the connection is to the third.
void HostNamesTest::addressesAreTriedInTurnWithinOneAttempt() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress("127.0.0.2"), 0));
    TWSocket socket;
    events_.Attach(socket);
    socket.SetAddr("pair.velmora.test");
    socket.SetPort(std::to_string(server.serverPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.PeerAddress().TextWithPort(),
             "127.0.0.2:" + std::to_string(server.serverPort()));
    QCOMPARE(socket.NameAnswer().source, NameResolution::Source::NameServer);
    QTRY_VERIFY(server.hasPendingConnections());
}

void HostNamesTest::attemptFailsOnceWhenNoAddressAnswers() {
    TWSocket socket;
    events_.Attach(socket);
    socket.SetAddr("pair.velmora.test");
    socket.SetPort(std::to_string(ClosedPort()));
    socket.Connect();
    QTRY_COMPARE(events_.log, (QStringList{"connected 10061", "closed 10061"}));
    QCOMPARE(socket.PeerAddress().Text(), std::string("127.0.0.2")); // the last tried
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
    TWSocket socket;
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
