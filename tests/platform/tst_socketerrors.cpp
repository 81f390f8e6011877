// SPDX-License-Identifier: MIT
#include "platform/net/AddressResolution.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"

#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>

class SocketErrorsTest : public QObject {
    Q_OBJECT

private slots:
    void errnoMapsToWindowsSocketsNumbers_data();
    void errnoMapsToWindowsSocketsNumbers();
    void resolverResults_data();
    void resolverResults();
    void systemCallErrorText();
    void hostAddresses_data();
    void hostAddresses();
    void ports_data();
    void ports();
};

void SocketErrorsTest::errnoMapsToWindowsSocketsNumbers_data() {
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::newRow("refused") << ECONNREFUSED << 10061 << "Connection refused";
    QTest::newRow("timed out") << ETIMEDOUT << 10060 << "Connection timed out";
    QTest::newRow("no route") << EHOSTUNREACH << 10065 << "No route to host";
    QTest::newRow("net unreachable") << ENETUNREACH << 10051 << "Network is unreachable";
    QTest::newRow("reset") << ECONNRESET << 10054 << "Connection reset by peer";
    QTest::newRow("aborted") << ECONNABORTED << 10053 << "Connection aborted";
    QTest::newRow("not connected") << ENOTCONN << 10057 << "Socket is not connected";
    QTest::newRow("would block") << EWOULDBLOCK << 10035 << "Operation would block";
    QTest::newRow("too long") << EMSGSIZE << 10040 << "Message too long";
    QTest::newRow("permission") << EACCES << 10013 << "Permission denied";
    QTest::newRow("in use") << EADDRINUSE << 10048 << "Address already in use";
    QTest::newRow("no counterpart") << EIO << EIO << QString::fromLatin1(std::strerror(EIO));
}

void SocketErrorsTest::errnoMapsToWindowsSocketsNumbers() {
    QFETCH(int, errnoValue);
    QFETCH(int, code);
    QFETCH(QString, description);
    QCOMPARE(SocketErrorFromErrno(errnoValue), code);
    QCOMPARE(QString::fromStdString(SocketErrorDescription(code)), description);
}

void SocketErrorsTest::resolverResults_data() {
    QTest::addColumn<int>("eai");
    QTest::addColumn<int>("code");
    QTest::newRow("no such name") << EAI_NONAME << 11001;
    QTest::newRow("try again") << EAI_AGAIN << 11002;
    QTest::newRow("failure") << EAI_FAIL << 11003;
    QTest::newRow("no address") << EAI_NODATA << 11004;
}

void SocketErrorsTest::resolverResults() {
    QFETCH(int, eai);
    QFETCH(int, code);
    QCOMPARE(SocketErrorFromResolver(eai), code);
}

void SocketErrorsTest::systemCallErrorText() {
    QCOMPARE(QString::fromStdString(SystemCallErrorText(10061, "Connect")),
             QString("Error 10061 in function Connect\r\nConnection refused"));
}

void SocketErrorsTest::hostAddresses_data() {
    QTest::addColumn<QString>("text");
    // Empty: refused as an invalid address; "name": to be looked up.
    QTest::addColumn<QString>("address");
    QTest::newRow("loopback") << "127.0.0.1"
                              << "127.0.0.1";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "255.255.255.255";
    QTest::newRow("leading zeros are decimal") << "010.001.000.009"
                                               << "10.1.0.9";
    QTest::newRow("octet too large") << "127.0.0.256"
                                     << "";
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
    QTest::newRow("IPv6 with a zone") << "fe80::1%lo"
                                      << "fe80::1";
    QTest::newRow("IPv4 in IPv6") << "::ffff:10.0.0.1"
                                  << "::ffff:10.0.0.1";
    // No name has a colon or brackets, but the lookup says so.
    QTest::newRow("too many colons") << ":::1"
                                     << "name";
    QTest::newRow("name in brackets") << "[bus.example]"
                                      << "name";
    QTest::newRow("name with a port") << "bus.example:50099"
                                      << "name";
}

void SocketErrorsTest::hostAddresses() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    try {
        const std::optional<SocketAddress> parsed = ParseHostAddress(text.toStdString());
        QCOMPARE(parsed ? QString::fromStdString(parsed->Text()) : QString("name"), address);
    } catch (const ESocketException& e) {
        QVERIFY2(address.isEmpty(), e.what());
        QCOMPARE(QString(e.what()), "WSocketResolveHost: '" + text + "' Invalid IP address.");
    }
}

void SocketErrorsTest::ports_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::newRow("bus port") << "50099" << 50099;
    QTest::newRow("lowest") << "1" << 1;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("too large to fit") << "4294967297" << 0;
    QTest::newRow("service name") << "http" << 80;
}

void SocketErrorsTest::ports() {
    QFETCH(QString, text);
    QFETCH(int, port);
    try {
        QCOMPARE(int(ResolvePort(text.toStdString(), "tcp")), port);
    } catch (const ESocketException& e) {
        QVERIFY2(port == 0, e.what());
        QCOMPARE(QString(e.what()), QString("WSocketResolvePort: Invalid Port."));
    }
}

QTEST_MAIN(SocketErrorsTest)
#include "tst_socketerrors.moc"
