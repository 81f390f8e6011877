// SPDX-License-Identifier: MIT
#include "bench/chaos/Faults.h"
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
constexpr auto kMalformed = TelegramKind::Malformed;
constexpr auto kOther = TelegramKind::Other;

} // namespace

using Reads = QList<Read>;
using Counts = QList<int>; // violations of invariants 1, 2 and 3

class InvariantCheckTest : public QObject {
    Q_OBJECT

private slots:
    void judgesEachTelegram_data();
    void judgesEachTelegram();
    void recoveryEndsWithTheFirstFreshTelegram();
    void latenessIsToldByEpisode();
    void everySecondOnceAndFreshBetweenFaults_data();
    void everySecondOnceAndFreshBetweenFaults();
    void flowAfterTheFaultsIsJudgedFromSecondsAfterTheEnd();
    void aSecondThatNeverComesIsMissed();
    void eachFaultIsHeldForItsOwnTime_data();
    void eachFaultIsHeldForItsOwnTime();
};

void InvariantCheckTest::judgesEachTelegram_data() {
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<Counts>("violations");
    QTest::newRow("log-on, then second after second")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 2}, {1, kClock, 11, 1}} << Counts{0, 0, 0};
    QTest::newRow("a clock telegram before the log-on, the log-on after it")
        << Reads{{1, kClock, 10, 2}, {1, kLogOn, 10}, {1, kClock, 11, 1}} << Counts{0, 2, 0};
    QTest::newRow("each connection begins anew") << Reads{{1, kLogOn, 10},
                                                          {1, kClock, 10},
                                                          {2, kLogOn, 10},
                                                          {2, kClock, 10},
                                                          {3, kClock, 12}}
                                                 << Counts{0, 1, 0};
    QTest::newRow("a second twice on one connection")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 10, 900}} << Counts{1, 0, 0};
    QTest::newRow("a second back on one connection: out of order, and late")
        << Reads{{1, kLogOn, 10}, {1, kClock, 11}, {1, kClock, 10, 1500}} << Counts{2, 0, 0};
    QTest::newRow("seconds left out are no fault")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 17}} << Counts{0, 0, 0};
    QTest::newRow("1 s late at most, a fault under way or not")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 1000}, {1, kClock, 11, 1000.5}}
        << Counts{1, 0, 0};
    QTest::newRow("on its way as the fault began: each late one counts")
        << Reads{{1, kLogOn, 10},
                 {1, kClock, 10, 1400},
                 {1, kClock, 11, 400},
                 {1, kClock, 12, 4800}}
        << Counts{2, 0, 0};
    QTest::newRow("early") << Reads{{1, kLogOn, 10}, {1, kClock, 10, -0.5}} << Counts{1, 0, 0};
    QTest::newRow("held by the server: lateness unknown, order still judged")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 9000, true}, {1, kClock, 10, 9000, true}}
        << Counts{1, 0, 0};
    QTest::newRow("a second log-on")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kLogOn, 11}} << Counts{0, 1, 0};
    QTest::newRow("a malformed telegram after the log-on")
        << Reads{{1, kLogOn, 10}, {1, kMalformed, 10}, {1, kClock, 11}} << Counts{0, 1, 0};
    QTest::newRow("an unknown telegram between clock telegrams")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kOther, 10}, {1, kClock, 11}}
        << Counts{0, 1, 0};
}

void InvariantCheckTest::judgesEachTelegram() {
    QFETCH(Reads, reads);
    QFETCH(Counts, violations);
    QStringList reported;
    InvariantCheck check(
        [&](int invariant, const QString& what) { reported << QString::number(invariant) + what; });
    // Under a fault: the fifth rule rests, and these three are the judges.
    check.FaultBegins();
    for (const Read& read : reads)
        check.OnTelegram(TelegramOf(read), 0);
    QCOMPARE((Counts{check.Violations(1), check.Violations(2), check.Violations(3)}), violations);
    QCOMPARE(reported.size(), violations[0] + violations[1] + violations[2]);
}

// After the faults end, a telegram that is itself late does not end the
// recovery (and breaks the first rule); a fresh one does, and is counted for
// the fault that ended. When none comes in time, that is a violation, and the
// time it took still counts.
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
    QCOMPARE(check.Violations(1), 1);
}

// How late the telegrams came is told for the episode they came in or after,
// under the label it ended with: one read under its faults is counted once
// the label is known, one read after the end counts for it until the next
// fault begins, and a second fault on top is the same episode.
void InvariantCheckTest::latenessIsToldByEpisode() {
    InvariantCheck check([](int, const QString&) {});
    check.OnTelegram(TelegramOf({1, kLogOn, 10}), 0);
    check.OnTelegram(TelegramOf({1, kClock, 10, 4}), 0);
    check.FaultBegins();
    check.OnTelegram(TelegramOf({1, kClock, 11, 300}), 0);
    check.FaultBegins();
    check.OnTelegram(TelegramOf({1, kClock, 12, 1600}), 0);
    check.FaultsEnded(0, "two faults at once");
    check.OnTelegram(TelegramOf({1, kClock, 13, 2400}), 0);
    check.FaultBegins();
    check.OnTelegram(TelegramOf({1, kClock, 14, 20}), 0);
    check.OnTelegram(TelegramOf({1, kClock, 15, 9000, true}), 0); // its lateness unknown
    check.FaultsEnded(0, "server stops reading");
    check.FaultBegins();
    check.OnTelegram(TelegramOf({1, kClock, 16, 1200}), 0);
    check.FaultsEnded(0, "two faults at once");

    auto told = [&](const QString& label) {
        const auto found = check.LatenessBy().find(label);
        if (found == check.LatenessBy().end())
            return QString("none");
        return QString("%1 telegrams, %2 late, most %3 ms")
            .arg(found->second.telegrams)
            .arg(found->second.late)
            .arg(found->second.mostMs);
    };
    QCOMPARE(told(""), QString("1 telegrams, 0 late, most 4 ms"));
    QCOMPARE(told("two faults at once"), QString("4 telegrams, 3 late, most 2400 ms"));
    QCOMPARE(told("server stops reading"), QString("1 telegrams, 0 late, most 20 ms"));
    QCOMPARE(check.LatenessBy().size(), std::size_t{3});
    QCOMPARE(check.Violations(1), 3);
}

// Between faults, from the first fresh telegram on (at the start, or the one
// that ends a recovery): each second once, in order, within 1 s. A fault
// that begins lets the flow stop; a violation is reported once until the
// next recovery.
void InvariantCheckTest::everySecondOnceAndFreshBetweenFaults_data() {
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<int>("violations");
    QTest::addColumn<int>("late"); // of the first rule, which holds between faults too
    QTest::newRow("second after second")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 2}, {1, kClock, 11, 999}, {1, kClock, 12, 1}} << 0
        << 0;
    QTest::newRow("across midnight")
        << Reads{{1, kLogOn, 86399}, {1, kClock, 86399, 2}, {1, kClock, 0, 3}, {1, kClock, 1, 4}}
        << 0 << 0;
    QTest::newRow("a second left out")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 12}} << 1 << 0;
    QTest::newRow("most seconds left out, reported once")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 13}, {1, kClock, 16}} << 1 << 0;
    QTest::newRow("a second twice, across connections") << Reads{{1, kLogOn, 10},
                                                                 {1, kClock, 10},
                                                                 {1, kClock, 11},
                                                                 {2, kLogOn, 11},
                                                                 {2, kClock, 11, 900}}
                                                        << 1 << 0;
    QTest::newRow("more than 1 s late")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10}, {1, kClock, 11, 1000.5}} << 1 << 1;
    QTest::newRow("late at the start: the flow judged from the first fresh one")
        << Reads{{1, kLogOn, 10}, {1, kClock, 10, 1800}, {1, kClock, 11, 900}, {1, kClock, 12}} << 0
        << 1;
}

void InvariantCheckTest::everySecondOnceAndFreshBetweenFaults() {
    QFETCH(Reads, reads);
    QFETCH(int, violations);
    QFETCH(int, late);
    QStringList reported;
    InvariantCheck check([&](int invariant, const QString& what) {
        reported << QString::number(invariant) + " " + what;
    });
    for (const Read& read : reads)
        check.OnTelegram(TelegramOf(read), 0);
    QCOMPARE(check.Violations(5), violations);
    QCOMPARE(check.Violations(1), late);
    QCOMPARE(reported.size(), violations + late);
    QCOMPARE(check.Violations(2), 0);
}

// A clock that falls silent between faults is caught by the tick, not by a
// telegram; under a fault it may be silent, and after the recovery it is
// judged again.
// A telegram sent before the faults ended may come fresh after the end
// while the clock is still reconnecting: the fifth rule is taken up from a
// second that began after the end.
void InvariantCheckTest::flowAfterTheFaultsIsJudgedFromSecondsAfterTheEnd() {
    InvariantCheck check([](int, const QString&) {});
    check.OnTelegram(TelegramOf({1, kLogOn, 18}), 0);
    check.FaultBegins();
    check.FaultsEnded(0, "own address changed", 20'010'000);
    check.OnTelegram(TelegramOf({1, kClock, 20, 15}), 0); // sent at 20.000, before the end
    check.OnTelegram(TelegramOf({2, kLogOn, 21}), 0);
    check.OnTelegram(TelegramOf({2, kClock, 22, 3}), 0);
    check.Tick(22'500'000);
    check.OnTelegram(TelegramOf({2, kClock, 23, 3}), 0);
    QCOMPARE(check.Violations(5), 0);
    QVERIFY(!check.Recovering());
    check.OnTelegram(TelegramOf({2, kClock, 25, 3}), 0);
    QCOMPARE(check.Violations(5), 1);
}

void InvariantCheckTest::aSecondThatNeverComesIsMissed() {
    QStringList reported;
    InvariantCheck check([&](int, const QString& what) { reported << what; });
    check.OnTelegram(TelegramOf({1, kLogOn, 10}), 0);
    check.OnTelegram(TelegramOf({1, kClock, 10, 5}), 0);
    check.Tick(11'900'000); // 11 is due, 900 ms into it
    QCOMPARE(check.Violations(5), 0);
    check.FaultBegins();
    check.Tick(15'000'000);
    QCOMPARE(check.Violations(5), 0);
    check.FaultsEnded(0, "server closes");
    check.OnTelegram(TelegramOf({2, kLogOn, 16}), 0);
    check.OnTelegram(TelegramOf({2, kClock, 16, 40}), 0);
    check.OnTelegram(TelegramOf({2, kClock, 17, 40}), 0);
    check.Tick(18'999'000);
    QCOMPARE(check.Violations(5), 0);
    check.Tick(19'001'000);
    check.Tick(25'000'000);
    QCOMPARE(check.Violations(5), 1);
    QVERIFY2(reported.value(0).contains("00:00:18 did not reach the server"),
             qPrintable(reported.value(0)));
}

// A drop is held for 0.3 to 2 s from a phase of the second, a lossy link for
// a minute, the rest for 3 to 12 s; the first two are held alone. Each can
// happen in both modes, and a seed replays holds and phases alike.
void InvariantCheckTest::eachFaultIsHeldForItsOwnTime_data() {
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<int>("leastMs");
    QTest::addColumn<int>("mostMs");
    QTest::addColumn<bool>("alone");
    QTest::addColumn<bool>("atPhase");
    QTest::newRow("server resets") << FaultKind::ServerResets << 3000 << 12000 << false << false;
    QTest::newRow("own card loses its link")
        << FaultKind::OwnLinkLost << 3000 << 12000 << false << false;
    QTest::newRow("own card's link drops briefly")
        << FaultKind::OwnLinkDropped << 300 << 2000 << true << true;
    QTest::newRow("server's switch port drops briefly")
        << FaultKind::SwitchedLinkDropped << 300 << 2000 << true << true;
    QTest::newRow("lossy link") << FaultKind::LossyLink << 60000 << 60000 << true << false;
}

void InvariantCheckTest::eachFaultIsHeldForItsOwnTime() {
    QFETCH(FaultKind, kind);
    QFETCH(int, leastMs);
    QFETCH(int, mostMs);
    QFETCH(bool, alone);
    QFETCH(bool, atPhase);
    FaultSchedule schedule(7, false);
    FaultSchedule replay(7, false);
    int least = mostMs;
    int most = leastMs;
    for (int i = 0; i < 2000; ++i) {
        const int hold = schedule.NextHoldMs(kind);
        QCOMPARE(replay.NextHoldMs(kind), hold);
        least = std::min(least, hold);
        most = std::max(most, hold);
        const int phase = schedule.NextPhaseMicros();
        QCOMPARE(replay.NextPhaseMicros(), phase);
        QVERIFY2(phase >= 0 && phase < 1000000, qPrintable(QString::number(phase)));
    }
    // Nothing outside the range, and most of it drawn from.
    QVERIFY2(least >= leastMs && most <= mostMs,
             qPrintable(QString("%1 to %2").arg(least).arg(most)));
    QVERIFY2(most - least >= (mostMs - leastMs) * 9 / 10,
             qPrintable(QString("%1 to %2").arg(least).arg(most)));
    QCOMPARE(HeldAlone(kind), alone);
    QCOMPARE(AtPhase(kind), atPhase);
    for (bool discovery : {false, true}) {
        const std::vector<FaultKind> kinds = FaultKindsFor(discovery);
        QVERIFY(std::find(kinds.begin(), kinds.end(), kind) != kinds.end());
        for (FaultKind other : kinds) {
            if (other != kind && (alone || HeldAlone(other)))
                QVERIFY2(!Compatible(kind, other) && !Compatible(other, kind), FaultName(other));
        }
    }
}

QTEST_MAIN(InvariantCheckTest)
#include "tst_invariantcheck.moc"
