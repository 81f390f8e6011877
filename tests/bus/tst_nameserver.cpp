// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/NameServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/RunningClock.h"
#include "tests/support/TelegramStream.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr const char* kBusName = "bus.velmora.test";

// Each lookup waits two seconds for a name server that does not answer.
const QByteArray kResolvConf = "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n";
const QByteArray kNsswitchConf = "hosts: dns\n";

} // namespace

// Host names are looked up through a name server of the test's own, in a
// network and a mount namespace of the suite's own.
class NameServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void silentNameServerIsRetriedWhileTheDisplayTicks();

private:
    QTemporaryDir files_;
};

void NameServerTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString entered = EnterOwnNetwork();
    QVERIFY2(entered.isEmpty(), qPrintable(entered));
    const QString mounted = UseResolverFiles(files_.path(), kResolvConf, kNsswitchConf);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
}

// The name server does not answer, as at boot before the network is up: the
// display goes on ticking while the name is looked up, the attempt fails
// with 11002 and is tried again, and once the name server answers the clock
// connects to the address it gives.
void NameServerTest::silentNameServerIsRetriedWhileTheDisplayTicks() {
    NameServer names;
    QVERIFY(names.Listen());
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, kBusName, std::to_string(server.Port()));
    QSet<int> secondsShownInWait;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.ZLVBusClient.State() == wsConnecting)
            secondsShownInWait << form.LetzteSekunde;
    });
    watch.start(20);

    QCOMPARE(clock.Attempt(), RunningClock::Failed("ZLV-Bus-Connect-Fehler #11002"));
    QVERIFY(names.queries > 0);
    QVERIFY2(secondsShownInWait.size() >= 2,
             qPrintable(QString("%1 seconds shown").arg(secondsShownInWait.size())));
    QVERIFY(form.ConnectTimer.Enabled());
    QVERIFY(clock.boxes.seen().empty());

    names.mode = NameServer::Mode::Answer;
    clock.Attempt();
    QTRY_VERIFY(IsLogOnThenClock(server.Last(), zmNeu, 0));
    QCOMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    QVERIFY(clock.boxes.seen().empty());
}

QTEST_MAIN(NameServerTest)
#include "tst_nameserver.moc"
