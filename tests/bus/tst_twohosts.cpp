#include "tests/support/BusServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SecondHost.h"
#include "tests/support/TelegramStream.h"
#include "tests/support/ZNResponder.h"

#include <QtTest>
#include <memory>

// The clock on one host, the bus server and its discovery responder on
// another: the server the clock connects to is the reply's sender.
class TwoHostsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectsToTheHostThatAnswered();

private:
    std::unique_ptr<SecondHost> host_;
};

void TwoHostsTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // The pair and its routes must not reach any other suite.
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    host_ = std::make_unique<SecondHost>();
    const QString created = host_->Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
}

void TwoHostsTest::cleanupTestCase() {
    host_.reset();
}

void TwoHostsTest::connectsToTheHostThatAnswered() {
    std::unique_ptr<ZNResponder> responder;
    BusServer server;
    bool listening = false;
    const QString inside = host_->Inside([&] {
        responder = std::make_unique<ZNResponder>();
        listening = server.Listen(QHostAddress::AnyIPv4);
    });
    QVERIFY2(inside.isEmpty(), qPrintable(inside));
    QVERIFY(responder->Bound());
    QVERIFY(listening);
    responder->reply = "ZNSERVERPORT:" + QByteArray::number(server.Port()) + "\r\n";

    RunningClock clock;
    TMainForm& form = clock.Start(zmUdp, "127.0.0.1", "50099");

    QTRY_COMPARE_WITH_TIMEOUT(server.Accepted(), 1, 3500);
    QCOMPARE(form.ZLVBusServer, std::string(SecondHost::kThereAddress));
    QCOMPARE(form.ZLVBusPort, std::to_string(server.Port()));
    QCOMPARE(responder->probes.first().data, QByteArray("ZNSERVER?"));
    QCOMPARE(responder->probes.first().sender, QHostAddress(SecondHost::kHereAddress));
    QCOMPARE(server.connections[0]->peerAddress(), QHostAddress(SecondHost::kHereAddress));
    QTRY_VERIFY_WITH_TIMEOUT(IsLogOnThenClock(server.Last(), zmUdp, 1), 3000);
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
}

QTEST_MAIN(TwoHostsTest)
#include "tst_twohosts.moc"
