// SPDX-License-Identifier: MIT
#include "platform/net/LinkWatch.h"
#include "platform/net/SocketException.h"
#include "platform/net/TcpClient.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/OwnDescriptor.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SocketEvents.h"
#include "tests/support/TcpInfo.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

namespace {

// A loopback port on which nothing listens.
QByteArray Pattern(qsizetype size, int seed) {
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed) % 251);
    return data;
}

std::string Std(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Ends the connection with a reset instead of an orderly close.
void Reset(QTcpSocket* peer) {
    const linger resetOnClose{1, 0};
    setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &resetOnClose,
               sizeof resetOnClose);
    peer->abort();
}

} // namespace

class TcpSocketTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void refusedConnectIsAnOutcome();
    void acceptedConnect();
    void connectToAPeerGivenAsAnAddress();
    void settersWhileNotClosed_data();
    void settersWhileNotClosed();
    void settersTrimAndCloseForgets();
    void connectErrors_data();
    void connectErrors();
    void connectWhileInUse();
    void opensTcpOnly();
    void sendQueuesInOrderWithoutBlocking();
    void newConnectionStartsWithEmptyQueue();
    void peerCloseDeliversDataBeforeClose();
    void dataEventRaisedAgainWhileBytesWait();
    void resetByPeerDuringSendCloses();
    void handlerExceptionAbortsConnection();
    void destructionRaisesNoEvent();
    void resetRightAfterAccept_data();
    void resetRightAfterAccept();
    void resetWhileDataWaits();
    void handlerMayCloseOrDestroyItsSocket_data();
    void handlerMayCloseOrDestroyItsSocket();
    void peerThatStopsReadingKeepsItsConnection();
    void canSendNowOnlyWhileDataWouldLeaveAtOnce();
    void peerWithShutWindowAndNothingQueuedKeepsItsConnection();
    void connectTimeLimitEndsWithTheHandshake();
    void closeWhileTheOutcomeIsQueued();
    void connectFromTheCloseHandler();

private:
    // Connects `socket` to the server and returns the server's end.
    QTcpSocket* ConnectToServer(TcpClient& socket);

    std::unique_ptr<QTcpServer> server_;
    SocketEvents events_;
};

void TcpSocketTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void TcpSocketTest::init() {
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost, 0));
    events_ = {};
}

void TcpSocketTest::cleanup() {
    server_.reset();
}

QTcpSocket* TcpSocketTest::ConnectToServer(TcpClient& socket) {
    events_.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(server_->serverPort()));
    socket.SetProto("tcp");
    socket.Connect();
    if (!QTest::qWaitFor(
            [&] { return !events_.log.isEmpty() && server_->hasPendingConnections(); }))
        return nullptr;
    if (events_.log != QStringList{"connected 0"} || socket.State() != wsConnected)
        return nullptr;
    return server_->nextPendingConnection();
}

void TcpSocketTest::refusedConnectIsAnOutcome() {
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(ClosedPort()));

    socket.Connect(); // Linux refuses a loopback connect at once: still no exception
    QCOMPARE(socket.State(), wsConnecting);
    QVERIFY(events_.log.isEmpty()); // the outcome arrives later, through the loop

    QTRY_COMPARE(events_.log, (QStringList{"connected 10061", "closed 10061"}));
    QCOMPARE(events_.states, (QList<TSocketState>{wsConnected, wsClosed}));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.Addr(), std::string());
    QCOMPARE(socket.Port(), std::string());
    QCOMPARE(socket.Proto(), std::string("tcp"));
}

// A server known as an address and port: its texts are the settings, the
// attempt goes to it, the outcome names it, and while the attempt is under
// way another is refused as a different Addr is.
void TcpSocketTest::connectToAPeerGivenAsAnAddress() {
    TcpClient socket;
    events_.Attach(socket);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const auto port = static_cast<std::uint16_t>(server_->serverPort());
    socket.SetPeer(SocketAddress::IPv4(loopback, port));
    QCOMPARE(socket.Addr(), std::string("127.0.0.1"));
    QCOMPARE(socket.Port(), std::to_string(port));
    socket.Connect();
    QString refused;
    try {
        socket.SetPeer(SocketAddress::IPv4(loopback, static_cast<std::uint16_t>(port + 1)));
    } catch (const ESocketException& e) {
        refused = e.what();
    }
    QCOMPARE(refused, QString("Cannot change Port if not closed"));
    QTRY_COMPARE(events_.states, QList<TSocketState>{wsConnected});
    QTRY_VERIFY(server_->hasPendingConnections());
    QCOMPARE(socket.Outcome().error, 0);
    QCOMPARE(socket.Outcome().peer.TextWithPort(), "127.0.0.1:" + std::to_string(port));
    QVERIFY(!socket.Outcome().byName);
    QCOMPARE(socket.Outcome().local.Port(), socket.LocalPort());
}

void TcpSocketTest::acceptedConnect() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    QCOMPARE(events_.states, QList<TSocketState>{wsConnected});
    QCOMPARE(socket.Port(), std::to_string(server_->serverPort()));
    QVERIFY(socket.LocalPort() > 0);
    QCOMPARE(peer->peerPort(), socket.LocalPort());
    // Each message leaves at once, not behind the acknowledgement of the one
    // before.
    const int descriptor = DescriptorWithLocalPort(socket.LocalPort());
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    QCOMPARE(getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    QCOMPARE(noDelay, 1);
}

void TcpSocketTest::settersWhileNotClosed_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    for (bool connected : {false, true}) {
        const char* state = connected ? "connected" : "connecting";
        QTest::addRow("%s, other Addr", state) << connected << "Addr"
                                               << "127.0.0.2"
                                               << "Cannot change Addr if not closed";
        QTest::addRow("%s, other Port", state) << connected << "Port"
                                               << "1"
                                               << "Cannot change Port if not closed";
        QTest::addRow("%s, other Proto", state) << connected << "Proto"
                                                << "udp"
                                                << "Cannot change Proto if not closed";
        QTest::addRow("%s, same Addr", state) << connected << "Addr"
                                              << "127.0.0.1"
                                              << "";
        QTest::addRow("%s, same Port", state) << connected << "Port"
                                              << ""
                                              << "";
        QTest::addRow("%s, same Proto", state) << connected << "Proto"
                                               << "tcp"
                                               << "";
    }
}

void TcpSocketTest::settersWhileNotClosed() {
    QFETCH(bool, connected);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(QString, error);

    TcpClient socket;
    if (connected) {
        QVERIFY(ConnectToServer(socket));
    } else {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(std::to_string(server_->serverPort()));
        socket.Connect();
        QCOMPARE(socket.State(), wsConnecting);
    }
    const std::string port = std::to_string(server_->serverPort());
    const std::string newValue = value.isEmpty() ? port : value.toStdString();

    QString raised;
    try {
        if (property == "Addr")
            socket.SetAddr(newValue);
        else if (property == "Port")
            socket.SetPort(newValue);
        else
            socket.SetProto(newValue);
    } catch (const ESocketException& e) {
        raised = e.what();
    }
    QCOMPARE(raised, error);
    QCOMPARE(socket.Addr(), std::string("127.0.0.1"));
    QCOMPARE(socket.Port(), port);
    QCOMPARE(socket.Proto(), std::string("tcp"));
}

void TcpSocketTest::settersTrimAndCloseForgets() {
    TcpClient socket;
    socket.SetAddr(" \t127.0.0.1 ");
    socket.SetPort(" " + std::to_string(server_->serverPort()) + "\r\n");
    QCOMPARE(socket.Addr(), std::string("127.0.0.1"));
    QCOMPARE(socket.Port(), std::to_string(server_->serverPort()));

    socket.Connect();
    QTRY_COMPARE(socket.State(), wsConnected);
    socket.Close();
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.Addr(), std::string());
    QCOMPARE(socket.Port(), std::string());
    QCOMPARE(socket.Proto(), std::string("tcp"));
}

void TcpSocketTest::connectErrors_data() {
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    const QString longHost(257, 'a');
    QTest::newRow("empty port") << "127.0.0.1"
                                << ""
                                << "Connect: No Port Specified";
    QTest::newRow("blank port") << "127.0.0.1"
                                << "  "
                                << "Connect: No Port Specified";
    QTest::newRow("32-character port")
        << "127.0.0.1" << QString(32, '1') << "connect: WSocketResolvePort: Invalid Port.";
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0"
                            << "connect: WSocketResolvePort: Invalid Port.";
    QTest::newRow("port 65536") << "127.0.0.1"
                                << "65536"
                                << "connect: WSocketResolvePort: Invalid Port.";
    QTest::newRow("port with a blank inside") << "127.0.0.1"
                                              << "50 099"
                                              << "connect: WSocketResolvePort: Invalid Port.";
    QTest::newRow("digits then letters") << "127.0.0.1"
                                         << "12ab"
                                         << "connect: WSocketResolvePort: Invalid Port.";
    QTest::newRow("unknown service")
        << "127.0.0.1"
        << "nosuchservice"
        << "connect: WSocketResolvePort: Cannot convert port 'nosuchservice', Error #11004";
    QTest::newRow("257-character host")
        << longHost << "50099"
        << "connect: WSocketResolveHost: '" + longHost + "' Invalid Hostname.";
    QTest::newRow("a blank inside: two entries of a line")
        << "127.0.0.1 IPPORT:50099"
        << "50099"
        << "connect: WSocketResolveHost: '127.0.0.1 IPPORT:50099' Invalid Hostname.";
    QTest::newRow("a control character")
        << "bus\x1b[31m"
        << "50099"
        << "connect: WSocketResolveHost: 'bus\x1b[31m' Invalid Hostname.";
    QTest::newRow("a character no host name has") << "bus/1"
                                                  << "50099"
                                                  << "connect: WSocketResolveHost: 'bus/1' "
                                                     "Invalid Hostname.";
    QTest::newRow("dotted address out of range")
        << "256.1.1.1"
        << "50099"
        << "connect: WSocketResolveHost: '256.1.1.1' Invalid IP address.";
}

void TcpSocketTest::connectErrors() {
    QFETCH(QString, addr);
    QFETCH(QString, port);
    QFETCH(QString, error);

    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr(addr.toStdString());
    socket.SetPort(port.toStdString());
    QString raised;
    try {
        socket.Connect();
        // A host name is looked up while the attempt is under way; what the
        // lookup finds wrong is kept in the outcome, with the same text.
        QTRY_VERIFY(socket.State() != wsConnecting);
        if (socket.Outcome().failure)
            throw *socket.Outcome().failure;
    } catch (const ESocketException& e) {
        raised = QString::fromLatin1(e.what());
    }
    QCOMPARE(raised, error);
    QCOMPARE(socket.State(), wsClosed);
    QCoreApplication::processEvents();
    QVERIFY(events_.log.isEmpty());
}

// A TCP client given Proto "udp" refuses to open, as the component refuses a
// protocol it does not know, and starts no attempt.
void TcpSocketTest::opensTcpOnly() {
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(server_->serverPort()));
    socket.SetProto("udp");
    QString raised;
    try {
        socket.Connect();
    } catch (const ESocketException& e) {
        raised = QString::fromLatin1(e.what());
    }
    QCOMPARE(raised, QString("Connect: Unsupported protocol 'udp'"));
    QCOMPARE(socket.State(), wsClosed);
    QVERIFY(socket.AddressesTried().empty());
    QCoreApplication::processEvents();
    QVERIFY(events_.log.isEmpty());
    QVERIFY(!server_->hasPendingConnections());
}

void TcpSocketTest::connectWhileInUse() {
    TcpClient socket;
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(server_->serverPort()));
    socket.Connect();
    for (TSocketState state : {wsConnecting, wsConnected}) {
        QTRY_COMPARE(socket.State(), state);
        QString raised;
        try {
            socket.Connect();
        } catch (const ESocketException& e) {
            raised = e.what();
        }
        QCOMPARE(raised, QString("Connect: Socket already in use"));
        QCOMPARE(socket.State(), state); // the attempt under way goes on
    }
}

// Sending returns at once however much is queued; the bytes arrive in order.
void TcpSocketTest::sendQueuesInOrderWithoutBlocking() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);

    QByteArray expected;
    QCOMPARE(socket.SendStr(""), 0);
    for (int chunk = 0; chunk < 256; ++chunk) {
        const QByteArray data = Pattern(64 * 1024, chunk);
        QCOMPARE(socket.SendStr(Std(data)), data.size());
        expected += data;
    }
    // The peer has read nothing yet: most of the 16 MB wait in our queue.
    QVERIFY(socket.PendingSendBytes() > 0);

    QByteArray received;
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), expected.size(), 30000);
    QVERIFY(received == expected);
    QCOMPARE(socket.PendingSendBytes(), 0u);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

void TcpSocketTest::newConnectionStartsWithEmptyQueue() {
    TcpClient socket;
    QTcpSocket* first = ConnectToServer(socket);
    QVERIFY(first);
    for (int chunk = 0; chunk < 128; ++chunk)
        socket.SendStr(Std(Pattern(64 * 1024, chunk)));
    QVERIFY(socket.PendingSendBytes() > 0);
    socket.Close();
    QCOMPARE(socket.PendingSendBytes(), 0u);

    events_ = {};
    QTcpSocket* second = ConnectToServer(socket);
    QVERIFY(second);
    socket.SendStr("fresh");
    QByteArray received;
    QObject::connect(second, &QTcpSocket::readyRead, [&] { received += second->readAll(); });
    QTRY_COMPARE(received, QByteArray("fresh"));
}

void TcpSocketTest::peerCloseDeliversDataBeforeClose() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    QByteArray received;
    qsizetype receivedAtClose = -1;
    socket.OnDataAvailable = [&](TWSocket&, std::uint16_t) {
        received += QByteArray::fromStdString(socket.ReceiveStr());
    };
    socket.OnSessionClosed = [&](TWSocket&, std::uint16_t error) {
        receivedAtClose = received.size();
        events_.log << "closed " + QString::number(error);
    };

    const QByteArray sent = Pattern(1024 * 1024, 7);
    peer->write(sent);
    peer->disconnectFromHost();

    QTRY_COMPARE_WITH_TIMEOUT(events_.log, (QStringList{"connected 0", "closed 0"}), 20000);
    QCOMPARE(receivedAtClose, sent.size());
    QVERIFY(received == sent);
    QCOMPARE(socket.State(), wsClosed);
}

void TcpSocketTest::dataEventRaisedAgainWhileBytesWait() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    int calls = 0;
    std::string received;
    socket.OnDataAvailable = [&](TWSocket&, std::uint16_t) {
        if (++calls > 1) // the first call leaves the bytes waiting
            received += socket.ReceiveStr();
    };
    peer->write("ZLV:telegram\r\n");
    QTRY_COMPARE(received, std::string("ZLV:telegram\r\n"));
    QCOMPARE(calls, 2);
}

void TcpSocketTest::resetByPeerDuringSendCloses() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    Reset(peer);

    // No message is handled in between: the send itself finds the reset.
    int result = 0;
    for (int i = 0; i < 1000 && socket.State() == wsConnected; ++i)
        result = socket.SendStr("UHR:09:05:03\r\n");
    QCOMPARE(result, -1);
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(events_.log, (QStringList{"connected 0", "closed 10054"}));
    QCOMPARE(socket.PendingSendBytes(), 0u);
}

void TcpSocketTest::handlerExceptionAbortsConnection() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    peer->setReadBufferSize(1); // the peer stops reading, so our queue fills
    QByteArray queued;
    for (int chunk = 0; chunk < 128; ++chunk)
        queued += Pattern(64 * 1024, chunk);
    socket.SendStr(Std(queued));
    QVERIFY(socket.PendingSendBytes() > 0);
    socket.OnDataAvailable = [](TWSocket&, std::uint16_t) {
        throw std::runtime_error("handler failed");
    };

    peer->write("x");
    QTRY_COMPARE(events_.log, (QStringList{"connected 0", "closed 0"}));
    QCOMPARE(socket.State(), wsClosed);
    QCOMPARE(socket.PendingSendBytes(), 0u);

    // The unsent rest is discarded: the peer sees a reset before all the data.
    QByteArray received;
    peer->setReadBufferSize(0);
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    received += peer->readAll();
    QVERIFY(received.size() < queued.size());
    QCOMPARE(peer->error(), QAbstractSocket::RemoteHostClosedError);
}

void TcpSocketTest::destructionRaisesNoEvent() {
    auto socket = std::make_unique<TcpClient>();
    QTcpSocket* peer = ConnectToServer(*socket);
    QVERIFY(peer);
    socket->SendStr("pending");
    socket.reset();

    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// The server accepts and resets at once. Whether the component reads the
// connect's outcome before or after the reset is in, the connection was made:
// it is reported as made and then as closed by the reset.
void TcpSocketTest::resetRightAfterAccept_data() {
    QTest::addColumn<bool>("resetBeforeOutcomeIsRead");
    QTest::newRow("reset before the outcome is read") << true;
    QTest::newRow("reset after the outcome is read") << false;
}

void TcpSocketTest::resetRightAfterAccept() {
    QFETCH(bool, resetBeforeOutcomeIsRead);
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(server_->serverPort()));
    socket.Connect();
    if (!resetBeforeOutcomeIsRead)
        QTRY_COMPARE(events_.log, QStringList{"connected 0"});
    // Accepting blocks here, without the message loop: the component sees
    // nothing of it until the reset is in.
    QVERIFY(server_->hasPendingConnections() || server_->waitForNewConnection(5000));
    Reset(server_->nextPendingConnection());

    QTRY_COMPARE(events_.log, (QStringList{"connected 0", "closed 10054"}));
    QCOMPARE(socket.State(), wsClosed);
}

// Data and then a reset: what arrived is read, and the close carries the
// reset's number, not 0.
void TcpSocketTest::resetWhileDataWaits() {
    TcpClient socket;
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    socket.OnDataAvailable = [&](TWSocket& s, std::uint16_t) {
        events_.Add(s, "data " + QString::fromStdString(socket.ReceiveStr()));
    };
    peer->write("ZLV:last words");
    QVERIFY(peer->waitForBytesWritten(5000));
    Reset(peer);

    // Both are in before the loop runs again: the data still comes first.
    QTRY_COMPARE(events_.log, (QStringList{"connected 0", "data ZLV:last words", "closed 10054"}));
    QCOMPARE(socket.State(), wsClosed);
}

// A handler that closes or destroys the socket whose event it handles: the
// component touches nothing of it afterwards (AddressSanitizer watches).
void TcpSocketTest::handlerMayCloseOrDestroyItsSocket_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("destroy");
    for (const char* event : {"connected", "refused", "data", "closed by a send"}) {
        QTest::addRow("%s, close", event) << event << false;
        QTest::addRow("%s, destroy", event) << event << true;
    }
}

void TcpSocketTest::handlerMayCloseOrDestroyItsSocket() {
    QFETCH(QString, event);
    QFETCH(bool, destroy);
    auto socket = std::make_unique<TcpClient>();
    int handled = 0;
    const TWSocket::Event act = [&](TWSocket& sender, std::uint16_t) {
        ++handled;
        if (destroy)
            socket.reset();
        else
            sender.Close();
    };

    socket->SetAddr("127.0.0.1");
    if (event == "refused") {
        socket->SetPort(std::to_string(ClosedPort()));
        socket->OnSessionConnected = act;
        socket->Connect();
    } else if (event == "connected") {
        socket->SetPort(std::to_string(server_->serverPort()));
        socket->OnSessionConnected = act;
        socket->Connect();
    } else {
        QTcpSocket* peer = ConnectToServer(*socket);
        QVERIFY(peer);
        if (event == "data") {
            socket->OnDataAvailable = act;
            peer->write("x");
        } else {
            socket->OnSessionClosed = act;
            Reset(peer);
            int result = 0;
            for (int i = 0; i < 1000 && handled == 0; ++i)
                result = socket->SendStr("UHR:09:05:03\r\n");
            QCOMPARE(result, -1);
        }
    }
    QTRY_COMPARE(handled, 1);
    if (destroy) {
        QVERIFY(!socket);
    } else {
        QCOMPARE(socket->State(), wsClosed);
    }
    // Whatever was still queued for the socket finds it gone or closed.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(handled, 1);
}

// A peer that accepts and then never reads, and shrinks its buffer on top:
// once its window is zero, our data waits in our queue, and the connection
// stays for as long as the peer answers, however much longer than the time
// allowed for acknowledgements that is.
void TcpSocketTest::peerThatStopsReadingKeepsItsConnection() {
    TcpClient socket;
    socket.SetAckTimeout(std::chrono::milliseconds(100));
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    peer->setReadBufferSize(1);
    const int small = 4096;
    setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small,
               sizeof small);
    for (int chunk = 0; chunk < 256 && socket.PendingSendBytes() == 0; ++chunk)
        socket.SendStr(Std(Pattern(64 * 1024, chunk)));
    QVERIFY2(socket.PendingSendBytes() > 0, "the system took everything");

    // A telegram every 50 ms for twenty times the time allowed.
    int sends = 0;
    QTimer telegrams;
    QObject::connect(&telegrams, &QTimer::timeout, [&] {
        if (socket.State() == wsConnected && socket.SendStr("UHR:09:05:03\r\n") > 0)
            ++sends;
    });
    telegrams.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(sends >= 40 || socket.State() != wsConnected, 10000);
    QCOMPARE(socket.State(), wsConnected);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// A telegram given now leaves at once on an idle connection. Given only while
// it would, data fills a peer that stopped reading up to its window and no
// further: nothing waits in our queue or the system's, and yet it says no.
// Once the peer has read it all, it says yes again.
void TcpSocketTest::canSendNowOnlyWhileDataWouldLeaveAtOnce() {
    TcpClient socket;
    QVERIFY(!socket.CanSendNow(14));
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    QVERIFY(socket.CanSendNow(14));

    peer->setReadBufferSize(1);
    const std::string chunk(1024, 'x');
    int chunks = 0;
    for (; chunks < 100000 && socket.CanSendNow(chunk.size()); ++chunks)
        socket.SendStr(chunk);
    QVERIFY2(!socket.CanSendNow(chunk.size()), "the peer took everything");
    QVERIFY(chunks > 0);
    QCOMPARE(socket.PendingSendBytes(), std::size_t{0});

    peer->setReadBufferSize(0);
    QObject::connect(peer, &QTcpSocket::readyRead, [peer] { peer->readAll(); });
    peer->readAll();
    QTRY_VERIFY_WITH_TIMEOUT(socket.CanSendNow(14), 10000);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// With the peer's window shut and nothing of ours queued, only keepalive
// probes go out; a live peer answers each of them, so the connection outlasts
// more probes than it takes unanswered ones to end it.
void TcpSocketTest::peerWithShutWindowAndNothingQueuedKeepsItsConnection() {
    TcpClient socket;
    socket.SetAckTimeout(std::chrono::milliseconds(100)); // probes after 1 s
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    peer->setReadBufferSize(1);
    const int descriptor = DescriptorWithLocalPort(socket.LocalPort());
    QVERIFY(descriptor >= 0);

    // Given only what would leave at once, data fills the peer until its
    // window is shut and everything sent is acknowledged.
    const std::string chunk(1024, 'x');
    const auto shut = [&] {
        while (socket.CanSendNow(chunk.size()))
            socket.SendStr(chunk);
        const std::optional<tcp_info> info = TcpInfoOf(descriptor);
        return info && info->tcpi_snd_wnd == 0 && info->tcpi_unacked == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shut() || socket.State() != wsConnected, 10000);
    QCOMPARE(socket.State(), wsConnected);
    const std::optional<tcp_info> idle = TcpInfoOf(descriptor);
    QVERIFY(idle);
    QCOMPARE(idle->tcpi_notsent_bytes, 0u);
    QCOMPARE(socket.PendingSendBytes(), std::size_t{0});

    // From here on, the segments that come in are the peer's answers to the
    // probes. The system counts them, so none is missed however seldom this
    // thread gets to look.
    const auto answered = [&] {
        const std::optional<tcp_info> info = TcpInfoOf(descriptor);
        return info ? int(info->tcpi_segs_in - idle->tcpi_segs_in) : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered() > LinkWatch::kKeepCount || socket.State() != wsConnected,
                             20000);
    QCOMPARE(socket.State(), wsConnected);
    QCOMPARE(events_.log, QStringList{"connected 0"});
}

// The connect's time limit bounds the handshake only. Left in place, Linux
// would also end a connection whose peer keeps its window shut for longer,
// however readily it answers the window probes. The acknowledgement watch
// stays off, so that the limit alone is the question.
void TcpSocketTest::connectTimeLimitEndsWithTheHandshake() {
    TcpClient socket;
    socket.SetConnectTimeout(std::chrono::milliseconds(200));
    QTcpSocket* peer = ConnectToServer(socket);
    QVERIFY(peer);
    peer->setReadBufferSize(1); // the peer stops reading, so its window shuts
    QByteArray sent;
    for (int chunk = 0; chunk < 256 && socket.PendingSendBytes() == 0; ++chunk) {
        const QByteArray data = Pattern(64 * 1024, chunk);
        socket.SendStr(Std(data));
        sent += data;
    }
    QVERIFY2(socket.PendingSendBytes() > 0, "the system took everything");

    // Each probe of the shut window doubles the wait for the next, from at
    // least 200 ms on: three of them span more than six times the limit.
    const int descriptor = DescriptorWithLocalPort(socket.LocalPort());
    QVERIFY(descriptor >= 0);
    const auto probes = [descriptor] {
        const std::optional<tcp_info> info = TcpInfoOf(descriptor);
        return info ? int(info->tcpi_backoff) : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(probes() >= 3 || socket.State() != wsConnected, 20000);
    QCOMPARE(events_.log, QStringList{"connected 0"});

    QByteArray received;
    peer->setReadBufferSize(0);
    QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
    received += peer->readAll();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 20000);
    QVERIFY(received == sent);
    QCOMPARE(socket.PendingSendBytes(), std::size_t{0});
    QCOMPARE(events_.log, QStringList{"connected 0"});
    QCOMPARE(socket.State(), wsConnected);
}

// Linux refuses a loopback connect at once, and the outcome waits in the
// queue: a Close() before it is delivered ends the attempt, and the stale
// outcome is dropped.
void TcpSocketTest::closeWhileTheOutcomeIsQueued() {
    TcpClient socket;
    events_.Attach(socket);
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(ClosedPort()));
    socket.Connect();
    QCOMPARE(socket.State(), wsConnecting);
    socket.Close();
    QCOMPARE(events_.log, QStringList{"closed 0"});

    // Something that is delivered after the stale outcome would have been.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(events_.log, QStringList{"closed 0"});
    QCOMPARE(socket.State(), wsClosed);
}

// The handler of a refused attempt's close starts the next attempt at once,
// to a server that listens: the component is ready for it.
void TcpSocketTest::connectFromTheCloseHandler() {
    TcpClient socket;
    socket.OnSessionConnected = [&](TWSocket& s, std::uint16_t error) {
        events_.Add(s, "connected " + QString::number(error));
    };
    socket.OnSessionClosed = [&](TWSocket& s, std::uint16_t error) {
        events_.Add(s, "closed " + QString::number(error));
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(server_->serverPort()));
        s.Connect();
    };
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(ClosedPort()));
    socket.Connect();

    QTRY_COMPARE(events_.log, (QStringList{"connected 10061", "closed 10061", "connected 0"}));
    QCOMPARE(socket.State(), wsConnected);
    QTRY_VERIFY(server_->hasPendingConnections());
}

QTEST_MAIN(TcpSocketTest)
#include "tst_tcpsocket.moc"
