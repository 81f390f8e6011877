// SPDX-License-Identifier: MIT
#include "bench/chaos/InvariantCheck.h"

#include <QtTest>

namespace {

// One telegram as the campaign's server reads it: on a connection, of a
// kind, naming a second, read so many milliseconds after that second began.
struct Read {
    int connection;
    TelegramKind kind;
    int second = 0;
    double latenessMs = 0;
    bool held = false;
};

CampaignServer::Telegram TelegramOf(const Read& read) {
    CampaignServer::Telegram telegram;
    telegram.connection = read.connection;
    telegram.info.kind = read.kind;
    telegram.info.secondOfDay = read.kind == TelegramKind::Clock ? read.second : -1;
    telegram.receivedMicros =
        static_cast<qint64>(read.second) * 1000000 + static_cast<qint64>(read.latenessMs * 1000);
    telegram.heldByServer = read.held;
    return telegram;
}

constexpr auto kLogOn = TelegramKind::LogOn;
constexpr auto kClock = TelegramKind::Clock;

} // namespace

using Reads = QList<Read>;
using Counts = QList<int>; // violations of invariants 1, 2 and 3

class InvariantCheckTest : public QObject {
    Q_OBJECT

private slots:
    void judgesEachTelegram_data();
    void judgesEachTelegram();
    void recoveryEndsWithTheFirstFreshTelegram();
};

void InvariantCheckTest::judgesEachTelegram_data() {
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<Counts>("violations");
    QTest::newRow("log-on, then second after second")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 2}, {1, kClock, 11, 1}} << Counts{0, 0, 0};
    QTest::newRow("a clock telegram before the log-on")
        << Reads{{1, kClock, 10, 2}, {1, kLogOn, 10}, {1, kClock, 11, 1}} << Counts{0, 1, 0};
    QTest::newRow("each connection begins anew") << Reads{{1, kLogOn, 10},
                                                          {1, kClock, 10},
                                                          {2, kLogOn, 10},
                                                          {2, kClock, 10},
                                                          {3, kClock, 12}}
                                                 << Counts{0, 1, 0};
    QTest::newRow("a second twice on one connection")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 10, 900}} << Counts{1, 0, 0};
    QTest::newRow("a second back on one connection")
        << Reads{{1, kLogOn, 10}, {1, kClock, 11}, {1, kClock, 10, 1500}} << Counts{1, 0, 0};
    QTest::newRow("seconds left out are no fault")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 17}} << Counts{0, 0, 0};
    QTest::newRow("5 s late at most")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 5000}, {1, kClock, 11, 5000.5}}
        << Counts{1, 0, 0};
    QTest::newRow("early") << Reads{{1, kLogOn, 10}, {1, kClock, 10, -0.5}} << Counts{1, 0, 0};
    QTest::newRow("held by the server: lateness unknown, order still judged")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 9000, true}, {1, kClock, 10, 9000, true}}
        << Counts{1, 0, 0};
}

void InvariantCheckTest::judgesEachTelegram() {
    QFETCH(Reads, reads);
    QFETCH(Counts, violations);
    QStringList reported;
    InvariantCheck check(
        [&](int invariant, const QString& what) { reported << QString::number(invariant) + what; });
    for (const Read& read : reads)
        check.OnTelegram(TelegramOf(read), 0);
    QCOMPARE((Counts{check.Violations(1), check.Violations(2), check.Violations(3)}), violations);
    QCOMPARE(reported.size(), violations[0] + violations[1] + violations[2]);
}

// After the faults end, a telegram that is itself late does not end the
// recovery; a fresh one does, and is counted for the fault that ended. When
// none comes in time, that is a violation, and the time it took still counts.
void InvariantCheckTest::recoveryEndsWithTheFirstFreshTelegram() {
    InvariantCheck check([](int, const QString&) {});
    check.OnTelegram(TelegramOf({1, kLogOn, 10}), 0);
    check.FaultsEnded(1000, "server closes");
    check.OnTelegram(TelegramOf({1, kClock, 11, 1500}), 2500);
    QVERIFY(check.Recovering());
    check.OnTelegram(TelegramOf({1, kClock, 12, 3}), 3000);
    QVERIFY(!check.Recovering());
    check.RecoveryDue();
    QCOMPARE(check.RecoveryMs().at("server closes"), std::vector<double>{2000});

    check.FaultsEnded(10000, "blackhole route");
    check.RecoveryDue();
    check.RecoveryDue();
    QCOMPARE(check.Violations(3), 1);
    check.OnTelegram(TelegramOf({1, kClock, 20, 3}), 16000);
    QCOMPARE(check.RecoveryMs().at("blackhole route"), std::vector<double>{6000});
    QCOMPARE(check.Violations(1), 0);
}

QTEST_MAIN(InvariantCheckTest)
#include "tst_invariantcheck.moc"
