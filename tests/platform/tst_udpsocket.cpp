// SPDX-License-Identifier: MIT
#include "platform/net/ReadLimit.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"
#include "platform/net/UdpSocket.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SocketEvents.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <net/if.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Drives TWSocket in UDP mode against a plain QUdpSocket and checks what crosses between them in
// both directions. Before a test or data row, init gives the receiver a fresh port and empties the
// shared event log and datagram list. Open then connects the test's socket with a data handler
// that turns one read into one entry of datagrams_. The tests send, let the event loop run inside
// the QTRY macros, and compare the collected entries, so nothing appears in datagrams_ until the
// loop has had a turn.
constexpr int kBufferSize = 2048;
// One below the buffer size, so the limit under test is the size passed to ReceiveFrom, not the
// array: 2047 bytes are read whole, while 2048 give WSAEMSGSIZE even though the array could hold
// them.
constexpr int kReadSize = 2047;

struct Datagram {
    int result = 0;
    int error = 0;
    QByteArray data;
    QString sender;
    int senderPort = 0;
    int senderLength = 0;
    unsigned int card = 0; // the interface it came in by
    QString to;            // the address it was sent to
    SteadyClock::time_point at;
    SteadyClock::time_point readBefore; // the handler, just before the read
    SteadyClock::time_point readAfter;  // and just after it
};

bool Holds(const QList<Datagram>& datagrams, const QByteArray& data) {
    return std::any_of(datagrams.begin(), datagrams.end(),
                       [&](const Datagram& d) { return d.data == data; });
}

} // namespace

class UdpSocketTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void openIsConnectedAtOnce();
    void opensUdpOnly_data();
    void opensUdpOnly();
    void broadcastReachesLocalReceiverFromOnePort();
    void readsDatagramsWithSender_data();
    void readsDatagramsWithSender();
    void arrivalNamesCardAndAddress_data();
    void arrivalNamesCardAndAddress();
    void datagramsWaitingTogetherAreReadInOrder();
    void readLimitHoldsOffAFlood();
    void floodLeavesOtherSendersTheirEvent_data();
    void floodLeavesOtherSendersTheirEvent();
    void sliceTellsBoundedSendersApart();
    void arrivalIsWhenTheDatagramCameIn();
    void handlerMayRunTheMessageLoop();
    void sendRequiresOpenSocket();
    void settersOnOpenSocket();
    void closeForgetsDestination();

private:
    // Opens `socket` for sending to `port` at `addr`, reading every datagram
    // that arrives into datagrams_.
    void Open(UdpSocket& socket, const QString& addr, quint16 port);

    QUdpSocket receiver_;
    // Open for the whole suite: the system stamps arrivals only from a
    // moment after the first socket asks, and never while none does.
    UdpSocket stampsOn_;
    // Filled through Attach in Open. Reading a datagram is expected to add no entry, so tests can
    // compare the whole log exactly.
    SocketEvents events_;
    QList<Datagram> datagrams_;
};

void UdpSocketTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    stampsOn_.SetAddr("127.0.0.1");
    stampsOn_.SetPort("9");
    stampsOn_.SetProto("udp");
    stampsOn_.Connect();
}

void UdpSocketTest::init() {
    // A bound QUdpSocket must be closed before it can bind again, and closing also discards
    // datagrams left from the previous test. Port 0 lets the system pick a free port, which is why
    // the tests ask for localPort().
    receiver_.close();
    QVERIFY(receiver_.bind(QHostAddress::AnyIPv4, 0));
    events_ = {};
    datagrams_.clear();
}

void UdpSocketTest::Open(UdpSocket& socket, const QString& addr, quint16 port) {
    events_.Attach(socket);
    socket.OnDataAvailable = [this, &socket](TWSocket&, std::uint16_t) {
        char buffer[kBufferSize];
        sockaddr_in from{};
        int fromLength = sizeof from;
        Datagram d;
        UdpSocket::Arrival arrival;
        d.readBefore = SteadyClock::now();
        d.result = socket.ReceiveFrom(buffer, kReadSize, from, fromLength, &arrival);
        d.readAfter = SteadyClock::now();
        d.error = d.result < 0 ? socket.LastError() : 0;
        if (d.result >= 0) {
            d.data = QByteArray(buffer, d.result);
            d.sender = QString::fromLatin1(inet_ntoa(from.sin_addr));
            d.senderPort = ntohs(from.sin_port);
            d.senderLength = fromLength;
            d.card = arrival.index;
            d.to = QString::fromLatin1(inet_ntoa(arrival.to));
            d.at = arrival.at;
        }
        datagrams_ << d;
    };
    socket.SetAddr(addr.toStdString());
    socket.SetPort(std::to_string(port));
    socket.SetProto("udp");
    socket.Connect();
}

void UdpSocketTest::openIsConnectedAtOnce() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    QCOMPARE(socket.State(), wsConnected);
    QCOMPARE(events_.log, QStringList{"connected 0"});
    QVERIFY(socket.LocalPort() > 0);
}

void UdpSocketTest::opensUdpOnly_data() {
    QTest::addColumn<bool>("openedBefore");
    QTest::newRow("Proto never set") << false;
    // The close returned Proto to "tcp", and the caller did not set it again.
    QTest::newRow("after a close") << true;
}

// A UDP socket whose Proto is not "udp" refuses to open, as the component
// refuses a protocol it does not know, and stays closed without an event.
void UdpSocketTest::opensUdpOnly() {
    QFETCH(bool, openedBefore);
    UdpSocket socket;
    if (openedBefore) {
        Open(socket, "255.255.255.255", receiver_.localPort());
        socket.Close();
    }
    events_ = {};
    events_.Attach(socket);
    socket.SetAddr("255.255.255.255");
    socket.SetPort(std::to_string(receiver_.localPort()));
    QCOMPARE(socket.Proto(), std::string("tcp"));
    QString raised;
    try {
        socket.Connect();
    } catch (const ESocketException& e) {
        raised = QString::fromLatin1(e.what());
    }
    QCOMPARE(raised, QString("Connect: Unsupported protocol 'tcp'"));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.LocalPort(), 0);
    QCoreApplication::processEvents();
    QVERIFY(events_.log.isEmpty());
}

void UdpSocketTest::broadcastReachesLocalReceiverFromOnePort() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(socket.SendStr("ZNSERVER?"), 9);

    QList<QNetworkDatagram> received;
    QTRY_VERIFY(receiver_.hasPendingDatagrams());
    while (received.size() < 3 && QTest::qWaitFor([&] { return receiver_.hasPendingDatagrams(); }))
        received << receiver_.receiveDatagram();
    QCOMPARE(received.size(), 3);
    for (const QNetworkDatagram& d : received) {
        QCOMPARE(d.data(), QByteArray("ZNSERVER?"));
        QCOMPARE(d.senderAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(d.senderPort(), socket.LocalPort());
    }
}

void UdpSocketTest::readsDatagramsWithSender_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::newRow("empty") << 0 << 0 << 0;
    QTest::newRow("reply") << 18 << 18 << 0;
    QTest::newRow("fills the read size") << kReadSize << kReadSize << 0;
    QTest::newRow("one byte too long") << kReadSize + 1 << -1 << WSAEMSGSIZE;
    QTest::newRow("far too long") << 5000 << -1 << WSAEMSGSIZE;
}

void UdpSocketTest::readsDatagramsWithSender() {
    QFETCH(int, size);
    QFETCH(int, result);
    QFETCH(int, error);

    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    const QByteArray payload = QByteArray("ZNSERVERPORT:50099").leftJustified(size, 'x', true);
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    QCOMPARE(receiver_.writeDatagram(payload, QHostAddress::LocalHost, port), qint64(size));
    // A datagram after it shows that a failed read dropped the long one whole.
    QCOMPARE(receiver_.writeDatagram("next", QHostAddress::LocalHost, port), qint64(4));

    QTRY_COMPARE(datagrams_.size(), 2);
    const Datagram& d = datagrams_[0];
    QCOMPARE(d.result, result);
    QCOMPARE(d.error, error);
    if (result >= 0) {
        QCOMPARE(d.data, payload);
        QCOMPARE(d.sender, QString("127.0.0.1"));
        QCOMPARE(d.senderPort, int(receiver_.localPort()));
        QCOMPARE(d.senderLength, 16);
    }
    QCOMPARE(datagrams_[1].data, QByteArray("next"));
    QCOMPARE(socket.State(), wsConnected);
}

// Each datagram says which interface it came in by and which of the
// machine's addresses it was sent to.
void UdpSocketTest::arrivalNamesCardAndAddress_data() {
    QTest::addColumn<QString>("to");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("another loopback address") << "127.0.0.7";
}

void UdpSocketTest::arrivalNamesCardAndAddress() {
    QFETCH(QString, to);
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    receiver_.writeDatagram("ZNSERVERPORT:1", QHostAddress(to),
                            static_cast<quint16>(socket.LocalPort()));
    QTRY_COMPARE(datagrams_.size(), 1);
    QCOMPARE(datagrams_[0].card, if_nametoindex("lo"));
    QCOMPARE(datagrams_[0].to, to);
}

// Beyond its limit, the socket stops raising events for the rest of the
// slice; dropping the flood's backlog then lets the next datagram in at once.
void UdpSocketTest::readLimitHoldsOffAFlood() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    socket.SetReadLimit(10, std::chrono::minutes(1)); // longer than any test
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    QCOMPARE(socket.DropFloodBacklog(100), 0); // not held off: nothing is dropped
    for (int i = 0; i < 50; ++i)
        receiver_.writeDatagram("flood", QHostAddress::LocalHost, port);
    QTRY_COMPARE(datagrams_.size(), 10);
    // Every pass of the loop without an event, though 40 datagrams wait.
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(datagrams_.size(), 10);
    QCOMPARE(socket.DropFloodBacklog(100), 40);
    receiver_.writeDatagram("after", QHostAddress::LocalHost, port);
    QTRY_COMPARE(datagrams_.size(), 11);
    QCOMPARE(datagrams_.last().data, QByteArray("after"));
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// Under one sender's flood, past the limit, another sender's datagram still
// has its event in the same slice, and the flood's rest is dropped unseen. A
// sender is its address: another port of the flood's host is the flood.
void UdpSocketTest::floodLeavesOtherSendersTheirEvent_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("another host") << "127.0.0.2" << true;
    QTest::newRow("the flood's host, another port") << "127.0.0.1" << false;
}

void UdpSocketTest::floodLeavesOtherSendersTheirEvent() {
    QFETCH(QString, sender);
    QFETCH(bool, reaches);
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    socket.SetReadLimit(10, std::chrono::minutes(1)); // one slice for the whole test
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    for (int i = 0; i < 50; ++i)
        receiver_.writeDatagram("flood", QHostAddress::LocalHost, port);
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(sender), 0));
    QCOMPARE(other.writeDatagram("ZNSERVERPORT:2", QHostAddress::LocalHost, port), qint64(14));
    // A sender of its own after both: once its event is in, the datagram
    // before it has been handed on or dropped.
    QUdpSocket marker;
    QVERIFY(marker.bind(QHostAddress("127.0.0.3"), 0));
    marker.writeDatagram("marker", QHostAddress::LocalHost, port);

    QTRY_VERIFY(Holds(datagrams_, "marker"));
    QCOMPARE(Holds(datagrams_, "ZNSERVERPORT:2"), reaches);
    QCOMPARE(std::count_if(datagrams_.begin(), datagrams_.end(),
                           [](const Datagram& d) { return d.data == "flood"; }),
             10);
    // Nothing waits; what the slice dropped is the flood's backlog.
    QCOMPARE(socket.DropFloodBacklog(100), reaches ? 40 : 41);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// Past the limit a slice tells only so many senders apart: one more stops
// reading, as a flood from forged addresses would, and what waits then is
// the flood's backlog.
void UdpSocketTest::sliceTellsBoundedSendersApart() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    socket.SetReadLimit(1, std::chrono::minutes(1));
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    constexpr int kSenders = ReadLimit::kSenders + 6;
    std::vector<std::unique_ptr<QUdpSocket>> senders;
    for (int i = 1; i <= kSenders; ++i) {
        senders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(senders.back()->bind(QHostAddress(QString("127.0.1.%1").arg(i)), 0));
        senders.back()->writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, port);
    }
    QTRY_COMPARE(datagrams_.size(), ReadLimit::kSenders);
    for (int pass = 0; pass < 20; ++pass)
        QCoreApplication::processEvents();
    QCOMPARE(datagrams_.size(), ReadLimit::kSenders);
    for (int i = 0; i < ReadLimit::kSenders; ++i)
        QCOMPARE(datagrams_[i].data, QByteArray::number(i + 1));
    QCOMPARE(socket.DropFloodBacklog(100), kSenders - ReadLimit::kSenders);
    senders.back()->writeDatagram("after", QHostAddress::LocalHost, port);
    QTRY_COMPARE(datagrams_.size(), ReadLimit::kSenders + 1);
    QCOMPARE(datagrams_.last().data, QByteArray("after"));
}

// A datagram read a while after it came in carries the time it came in: the
// reading waits for a later event, a second datagram that reaches another
// socket before the first one is read.
void UdpSocketTest::arrivalIsWhenTheDatagramCameIn() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    QUdpSocket later;
    QVERIFY(later.bind(QHostAddress::LocalHost, 0));

    const auto sentBefore = SteadyClock::now();
    QCOMPARE(receiver_.writeDatagram("ZNSERVERPORT:1", QHostAddress::LocalHost,
                                     static_cast<quint16>(socket.LocalPort())),
             qint64(14));
    QCOMPARE(receiver_.writeDatagram("later", QHostAddress::LocalHost, later.localPort()),
             qint64(5));
    QVERIFY(later.waitForReadyRead(10000)); // blocks the loop: the socket reads nothing
    const auto heldUntil = SteadyClock::now();
    QTRY_COMPARE(datagrams_.size(), 1);

    const Datagram& d = datagrams_[0];
    QCOMPARE(d.data, QByteArray("ZNSERVERPORT:1"));
    QVERIFY(sentBefore <= d.at);
    QVERIFY(d.at <= heldUntil);
    QVERIFY(heldUntil <= d.readBefore);
    QVERIFY(d.at <= d.readAfter);
}

void UdpSocketTest::datagramsWaitingTogetherAreReadInOrder() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    for (const char* text : {"one", "two", "three"})
        receiver_.writeDatagram(text, QHostAddress::LocalHost, port);

    QTRY_COMPARE(datagrams_.size(), 3);
    QCOMPARE(datagrams_[0].data, QByteArray("one"));
    QCOMPARE(datagrams_[1].data, QByteArray("two"));
    QCOMPARE(datagrams_[2].data, QByteArray("three"));
}

// A handler that runs the message loop, as the clock's reply handler does
// while it waits for a connect: the next datagrams' events arrive nested
// inside it, each datagram is read once, in order, and the outer handler
// goes on unharmed when the loop returns.
void UdpSocketTest::handlerMayRunTheMessageLoop() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    const auto read = socket.OnDataAvailable;
    int depth = 0;
    int deepest = 0;
    bool nestedHandled = false;
    socket.OnDataAvailable = [&](TWSocket& sender, std::uint16_t error) {
        ++depth;
        deepest = std::max(deepest, depth);
        read(sender, error);
        if (depth == 1 && datagrams_.size() == 1)
            nestedHandled = QTest::qWaitFor([&] { return datagrams_.size() == 3; });
        --depth;
    };
    const quint16 port = static_cast<quint16>(socket.LocalPort());
    for (const char* text : {"one", "two", "three"})
        receiver_.writeDatagram(text, QHostAddress::LocalHost, port);

    QTRY_COMPARE(datagrams_.size(), 3);
    QTRY_COMPARE(depth, 0);
    QVERIFY(nestedHandled);
    QCOMPARE(deepest, 2);
    QCOMPARE(datagrams_[0].data, QByteArray("one"));
    QCOMPARE(datagrams_[1].data, QByteArray("two"));
    QCOMPARE(datagrams_[2].data, QByteArray("three"));
    QCOMPARE(socket.State(), wsConnected);
    receiver_.writeDatagram("four", QHostAddress::LocalHost, port);
    QTRY_COMPARE(datagrams_.size(), 4);
}

void UdpSocketTest::sendRequiresOpenSocket() {
    UdpSocket socket;
    socket.SetProto("udp");
    QVERIFY_THROWS_EXCEPTION(ESocketException, socket.SendStr("ZNSERVER?"));
    QCOMPARE(socket.State(), wsClosed);
}

// The probe sets the same three values before every send on the open socket.
void UdpSocketTest::settersOnOpenSocket() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    const std::string port = std::to_string(receiver_.localPort());
    const int localPort = socket.LocalPort();
    for (int i = 0; i < 2; ++i) {
        socket.SetAddr("255.255.255.255");
        socket.SetPort(port);
        socket.SetProto("udp");
        QCOMPARE(socket.SendStr("ZNSERVER?"), 9);
    }
    QCOMPARE(socket.LocalPort(), localPort);
    QVERIFY_THROWS_EXCEPTION(ESocketException, socket.SetPort("57111"));
    QVERIFY_THROWS_EXCEPTION(ESocketException, socket.SetAddr("127.0.0.1"));
    QVERIFY_THROWS_EXCEPTION(ESocketException, socket.SetProto("tcp"));
    QCOMPARE(socket.Port(), port);
}

void UdpSocketTest::closeForgetsDestination() {
    UdpSocket socket;
    Open(socket, "255.255.255.255", receiver_.localPort());
    socket.Close();
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(events_.log, (QStringList{"connected 0", "closed 0"}));
    QCOMPARE(socket.Addr(), std::string());
    QCOMPARE(socket.Port(), std::string());
    QCOMPARE(socket.Proto(), std::string("tcp"));
    QCOMPARE(socket.LocalPort(), 0);
}

QTEST_MAIN(UdpSocketTest)
#include "tst_udpsocket.moc"
