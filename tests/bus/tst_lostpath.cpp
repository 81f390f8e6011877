// SPDX-License-Identifier: MIT
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FarServer.h"
#include "tests/support/OwnDescriptor.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RunningClock.h"
#include "tests/support/TcpInfo.h"
#include "tests/support/TwoHostsSuite.h"
#include "tools/monitor/Monitor.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <linux/sockios.h>
#include <memory>
#include <optional>
#include <sys/ioctl.h>

namespace {

// The far host's end of the pair: taking its address away makes the host
// vanish as a pulled cable or a crash does, with nothing that answers or
// resets.
const QStringList kFarAddress{QString(SecondHost::kThereAddress) + "/24", "dev", "velmora1"};

// How soon a lost link is noticed is not what these tests are about: the
// clock's watch is shortened so that they do not wait for it.
constexpr std::chrono::milliseconds kShortAckTimeout{300};
// Longer than any fresh telegram is late, even on a loaded machine.
constexpr qint64 kStaleMs = 2000;

// What the TCP socket of this process with that local port has given the
// system and its peer has not acknowledged yet; -1 when there is none.
int UnacknowledgedBytes(int localPort) {
    const int descriptor = DescriptorWithLocalPort(localPort);
    int queued = 0;
    return descriptor >= 0 && ioctl(descriptor, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

} // namespace

// The clock connected to a server on a second host, and then the path
// between them goes.
class LostPathTest : public TwoHostsSuite {
    Q_OBJECT

private slots:
    void lostPathIsNoticedAndNoOldTelegramArrives_data();
    void lostPathIsNoticedAndNoOldTelegramArrives();
    void serverWithShutWindowThatVanishesIsNoticed();
    void telegramNotAcknowledgedInItsSecondEndsTheConnection();
};

// The path to the server is lost while connected, for longer than a fresh
// telegram can be late, then comes back: the server's host vanishes (nothing
// answers, nothing resets), or a route on the clock's host takes everything
// toward it, which leaves the clock's data unsent rather than unacknowledged.
// The clock notices, drops what it had queued, and once the path is back
// logs on afresh: no telegram reaches the server as late as the path was
// gone, as one would that had waited in the queue.
void LostPathTest::lostPathIsNoticedAndNoOldTelegramArrives_data() {
    QTest::addColumn<bool>("onServerHost");
    QTest::addColumn<QStringList>("lose");
    QTest::addColumn<QStringList>("restore");
    const QStringList route{QString(SecondHost::kThereAddress) + "/32"};
    QTest::newRow("host vanishes") << true << QStringList{"addr", "del"} + kFarAddress
                                   << QStringList{"addr", "add"} + kFarAddress;
    QTest::newRow("prohibit route") << false << QStringList{"route", "add", "prohibit"} + route
                                    << QStringList{"route", "del", "prohibit"} + route;
    QTest::newRow("blackhole route") << false << QStringList{"route", "add", "blackhole"} + route
                                     << QStringList{"route", "del", "blackhole"} + route;
}

void LostPathTest::lostPathIsNoticedAndNoOldTelegramArrives() {
    QFETCH(bool, onServerHost);
    QFETCH(QStringList, lose);
    QFETCH(QStringList, restore);
    auto run = [&](const QStringList& arguments) {
        return onServerHost ? Far().RunIpThere(arguments) : RunIp(arguments);
    };
    std::unique_ptr<Monitor> monitor;
    const QString serving = ServeOnFarHost(Far(), monitor);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(monitor->Port()),
                                  RunningClock::kFastRetryMs);
    form.ZLVBusClient.SetAckTimeout(kShortAckTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().clockTelegrams >= 1, 5000);

    QString error = run(lose);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restoreAnyway = qScopeGuard([&] { run(restore); });
    QElapsedTimer lost;
    lost.start();
    QTRY_COMPARE_WITH_TIMEOUT(clock.Status(), QString("ZLV-Bus aus!"), 7000);
    const qint64 noticedMs = lost.elapsed();
    // Attempts fail until the path has been gone for longer than a fresh
    // telegram is ever late, so that whatever was queued when it went would
    // show by its lateness.
    const int attempts = static_cast<int>(clock.attemptsEndedMs.size());
    QTRY_VERIFY_WITH_TIMEOUT(lost.elapsed() > kStaleMs &&
                                 static_cast<int>(clock.attemptsEndedMs.size()) > attempts,
                             15000);

    restoreAnyway.dismiss();
    error = run(restore);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().logOns == 2, 5000);
    const qint64 loggedOnMs = back.elapsed();
    const int telegramsBefore = monitor->Totals().clockTelegrams;
    QTRY_VERIFY(monitor->Totals().clockTelegrams >= telegramsBefore + 1);

    const double latest = monitor->Totals().lateness.MaxMs();
    qInfo("path lost: noticed after %lld ms; back: logged on after %lld ms; latest "
          "telegram %.0f ms after its second began",
          noticedMs, loggedOnMs, latest);
    QVERIFY2(latest < kStaleMs, qPrintable(QString("a telegram came %1 ms late").arg(latest)));
    QCOMPARE(monitor->Totals().connections, 2);
    QCOMPARE(clock.statusLog.mid(0, 2), (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!"}));
    QCOMPARE(clock.statusLog.last(), QString("ZLV-Bus ok!"));
    QVERIFY(clock.boxes.seen().empty());
}

// The server stops reading until its window is shut, so the clock leaves its
// telegrams out and has nothing in flight or queued; then its host vanishes.
// Only the keepalive probes can tell, and they do within seconds.
void LostPathTest::serverWithShutWindowThatVanishesIsNoticed() {
    BusServer server;
    const QString serving = ServeOnFarHost(Far(), server);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
    RunningClock clock;
    TMainForm& form = clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(server.Port()),
                                  RunningClock::kFastRetryMs);
    // Keepalive then asks after a second of silence.
    form.ZLVBusClient.SetAckTimeout(kShortAckTimeout);
    // No telegram may slip into a window that opens a crack meanwhile.
    form.SekundenTimer.SetEnabled(false);
    QTRY_COMPARE(server.Accepted(), 1);
    server.StopReading(0);
    QTRY_COMPARE(clock.Status(), QString("ZLV-Bus ok!"));
    const int descriptor = DescriptorWithLocalPort(form.ZLVBusClient.LocalPort());
    QVERIFY(descriptor >= 0);
    // Given only what would leave at once, data fills the server until its
    // window is shut and everything sent is acknowledged.
    const std::string chunk(1024, 'x');
    const auto shut = [&] {
        while (form.ZLVBusClient.CanSendNow(chunk.size()))
            form.ZLVBusClient.SendStr(chunk);
        const std::optional<tcp_info> info = TcpInfoOf(descriptor);
        return info && info->tcpi_snd_wnd == 0 && info->tcpi_unacked == 0;
    };
    QTRY_VERIFY(shut());
    QVERIFY(!form.ZLVBusClient.CanSendNow(14));
    QCOMPARE(form.ZLVBusClient.PendingSendBytes(), std::size_t{0});
    // Everything is acknowledged: nothing is in flight any more.
    QTRY_COMPARE(UnacknowledgedBytes(form.ZLVBusClient.LocalPort()), 0);

    const QString error = Far().SetPresent(false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restore = qScopeGuard([&] { Far().SetPresent(true); });
    QTRY_COMPARE_WITH_TIMEOUT(clock.Status(), QString("ZLV-Bus aus!"), 12000);
    QCOMPARE(clock.statusLog.mid(0, 2), (QStringList{"ZLV-Bus ok!", "ZLV-Bus aus!"}));
    QVERIFY(clock.boxes.seen().empty());
}

// With the clock's own times: the server's host vanishes, and the telegram
// then on its way is not acknowledged within its second. The connection ends
// before the system could retransmit it late, and the log says why; once the
// host is back, every telegram the server got was fresh.
void LostPathTest::telegramNotAcknowledgedInItsSecondEndsTheConnection() {
    std::unique_ptr<Monitor> monitor;
    const QString serving = ServeOnFarHost(Far(), monitor);
    QVERIFY2(serving.isEmpty(), qPrintable(serving));
    CapturedLog log("velmora.bus");
    RunningClock clock;
    clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(monitor->Port()),
                RunningClock::kFastRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().clockTelegrams >= 1, 5000);

    QString error = Far().SetPresent(false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto restore = qScopeGuard([&] { Far().SetPresent(true); });
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter(" lost: ").isEmpty(), 5000);
    QCOMPARE(log.lines.filter(" lost: "),
             QStringList{"connection to " + QString(SecondHost::kThereAddress) + ":" +
                         QString::number(monitor->Port()) +
                         " lost: 10060 (Connection timed out); a clock telegram was not "
                         "acknowledged within its second, and the connection was reset rather "
                         "than let it arrive late"});
    restore.dismiss();
    error = Far().SetPresent(true);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(monitor->Totals().logOns == 2, 5000);
    const int telegrams = monitor->Totals().clockTelegrams;
    QTRY_VERIFY(monitor->Totals().clockTelegrams > telegrams);
    QVERIFY2(
        monitor->Totals().lateness.MaxMs() < 1000,
        qPrintable(QString("a telegram came %1 ms late").arg(monitor->Totals().lateness.MaxMs())));
    QCOMPARE(monitor->Totals().late, 0);
}

QTEST_MAIN(LostPathTest)
#include "tst_lostpath.moc"
