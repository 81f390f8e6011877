// SPDX-License-Identifier: MIT
#include "platform/net/DeliveryDeadlines.h"
#include "platform/net/LinkWatch.h"

#include <QtTest>

using namespace std::chrono_literals;
using Kind = LinkWatch::Verdict::Kind;

Q_DECLARE_METATYPE(LinkReading)
Q_DECLARE_METATYPE(LinkWatch::Verdict)
// Bytes through which data must arrive, and by when, in milliseconds.
using DueBytes = QList<QPair<int, int>>;

namespace {

constexpr auto kAckTimeout = 2500ms;

LinkReading Reading(std::uint32_t unsent, std::uint32_t inFlight, std::uint32_t window,
                    std::chrono::milliseconds sinceAck = 0ms,
                    std::chrono::milliseconds sinceSend = 0ms) {
    return {unsent, inFlight, window, sinceAck, sinceSend};
}

} // namespace

// The rules by which a connection counts as lost, over readings as the
// system would give them, without waiting for any of the times they name.
class LinkWatchTest : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void heldBackCountsFromTheFirstSendSinceTheReadingBefore();
    void wouldLeaveAtOnce_data();
    void wouldLeaveAtOnce();
    void keepaliveFollowsTheAcknowledgementTime();
    void deadlines_data();
    void deadlines();
};

// `sentAgo`: the last send, before the reading.
void LinkWatchTest::verdicts_data() {
    QTest::addColumn<LinkReading>("reading");
    QTest::addColumn<int>("sentAgoMs");
    QTest::addColumn<LinkWatch::Verdict>("verdict");
    QTest::newRow("everything acknowledged")
        << Reading(0, 0, 65535) << 800 << LinkWatch::Verdict{Kind::Healthy};
    QTest::newRow("in flight, acknowledged 1 s ago") << Reading(0, 14, 65535, 1000ms, 200ms) << 200
                                                     << LinkWatch::Verdict{Kind::LookAgain, 1500ms};
    QTest::newRow("in flight, silent 2.5 s, retransmitted 0.2 s ago")
        << Reading(0, 14, 65535, 2600ms, 200ms) << 2600
        << LinkWatch::Verdict{Kind::LookAgain, 300ms};
    QTest::newRow("in flight, silent 2.5 s, retransmission unanswered")
        << Reading(0, 14, 65535, 2600ms, 600ms) << 2600 << LinkWatch::Verdict{Kind::Lost};
    // A peer that does not read answers each probe with a zero window.
    QTest::newRow("in flight, window probes answered")
        << Reading(0, 14, 0, 3000ms, 3200ms) << 9000 << LinkWatch::Verdict{Kind::LookAgain, 2500ms};
    QTest::newRow("held back since the send 1 s ago")
        << Reading(14, 0, 65535) << 1000 << LinkWatch::Verdict{Kind::LookAgain, 1500ms};
    QTest::newRow("held back since the send 2.5 s ago")
        << Reading(14, 0, 65535) << 2500 << LinkWatch::Verdict{Kind::Lost};
    // The peer's window is shut: its business, and keepalive's.
    QTest::newRow("unsent for a shut window")
        << Reading(14, 0, 0) << 9000 << LinkWatch::Verdict{Kind::Healthy};
    // Unsent behind data in flight: congestion, judged by the acknowledgements.
    QTest::newRow("unsent behind data in flight") << Reading(14, 14, 65535, 100ms, 100ms) << 9000
                                                  << LinkWatch::Verdict{Kind::LookAgain, 2400ms};
}

void LinkWatchTest::verdicts() {
    QFETCH(LinkReading, reading);
    QFETCH(int, sentAgoMs);
    QFETCH(LinkWatch::Verdict, verdict);
    LinkWatch watch(kAckTimeout);
    const LinkWatch::Clock::time_point now{100s};
    watch.Sent(now - std::chrono::milliseconds(sentAgoMs));
    const LinkWatch::Verdict judged = watch.Judge(reading, now);
    QCOMPARE(int(judged.kind), int(verdict.kind));
    QCOMPARE(judged.in.count(), verdict.in.count());
    // No time allowed: the system alone decides.
    QCOMPARE(int(LinkWatch().Judge(reading, now).kind), int(Kind::Healthy));
}

// Held back since the first send after the reading before, however late the
// next reading finds it so, and however many sends came in between; a
// reading that finds it gone ends the count.
void LinkWatchTest::heldBackCountsFromTheFirstSendSinceTheReadingBefore() {
    LinkWatch watch(kAckTimeout);
    const LinkWatch::Clock::time_point sent{100s};
    const LinkReading held = Reading(14, 0, 65535);
    watch.Sent(sent);
    QCOMPARE(watch.Judge(held, sent + 1s), (LinkWatch::Verdict{Kind::LookAgain, 1500ms}));
    watch.Sent(sent + 2s); // a later send does not move the start
    QCOMPARE(watch.Judge(held, sent + 2500ms), LinkWatch::Verdict{Kind::Lost});

    // Sends that no reading came between, as for a user that only sends.
    watch.Reset();
    QCOMPARE(watch.Judge(Reading(0, 0, 65535), sent + 3s), LinkWatch::Verdict{});
    for (auto at : {4s, 5s, 6s})
        watch.Sent(sent + at);
    QCOMPARE(watch.Judge(held, sent + 6500ms), LinkWatch::Verdict{Kind::Lost});

    // No send known: from the reading that finds it.
    watch.Reset();
    QCOMPARE(watch.Judge(held, sent + 10s), (LinkWatch::Verdict{Kind::LookAgain, 2500ms}));
}

void LinkWatchTest::wouldLeaveAtOnce_data() {
    QTest::addColumn<LinkReading>("reading");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("room") << Reading(0, 14, 65535) << true;
    QTest::newRow("just room") << Reading(0, 14, 28) << true;
    QTest::newRow("no room") << Reading(0, 14, 27) << false;
    QTest::newRow("shut window") << Reading(0, 0, 0) << false;
    QTest::newRow("something held back") << Reading(14, 0, 65535) << false;
}

void LinkWatchTest::wouldLeaveAtOnce() {
    QFETCH(LinkReading, reading);
    QFETCH(bool, leaves);
    QCOMPARE(LinkWatch::WouldLeaveAtOnce(reading, 14), leaves);
}

void LinkWatchTest::keepaliveFollowsTheAcknowledgementTime() {
    QCOMPARE(LinkWatch(2500ms).KeepIdle(), 3s);
    QCOMPARE(LinkWatch(100ms).KeepIdle(), 1s);
    QCOMPARE(LinkWatch(4000ms).KeepIdle(), 4s);
}

// The fresh-data rule. `given`: bytes through which data must arrive, each
// by its time after the start; then the bytes acknowledged at `atMs`.
void LinkWatchTest::deadlines_data() {
    QTest::addColumn<DueBytes>("given");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<int>("atMs");
    QTest::addColumn<LinkWatch::Verdict>("verdict");
    QTest::newRow("acknowledged") << DueBytes{{14, 1000}} << 14 << 50 << LinkWatch::Verdict{};
    QTest::newRow("unacknowledged, time left")
        << DueBytes{{14, 1000}} << 0 << 50 << LinkWatch::Verdict{Kind::LookAgain, 850ms};
    QTest::newRow("unacknowledged at the reset time")
        << DueBytes{{14, 1000}} << 0 << 900 << LinkWatch::Verdict{Kind::Lost};
    QTest::newRow("the first acknowledged, the second due later")
        << DueBytes{{14, 1000}, {28, 2000}} << 14 << 950
        << LinkWatch::Verdict{Kind::LookAgain, 950ms};
    QTest::newRow("partly acknowledged")
        << DueBytes{{14, 1000}} << 13 << 900 << LinkWatch::Verdict{Kind::Lost};
    // Later data with an earlier time holds the earlier data to it too.
    QTest::newRow("a later one due sooner")
        << DueBytes{{14, 2000}, {28, 1000}} << 14 << 900 << LinkWatch::Verdict{Kind::Lost};
}

void LinkWatchTest::deadlines() {
    QFETCH(DueBytes, given);
    QFETCH(int, acknowledged);
    QFETCH(int, atMs);
    QFETCH(LinkWatch::Verdict, verdict);
    const DeliveryDeadlines::Clock::time_point start{100s};
    DeliveryDeadlines due;
    for (const auto& [through, byMs] : given)
        due.MustArrive(static_cast<std::uint64_t>(through),
                       start + std::chrono::milliseconds(byMs));
    const LinkWatch::Verdict judged = due.Judge(static_cast<std::uint64_t>(acknowledged),
                                                start + std::chrono::milliseconds(atMs));
    QCOMPARE(int(judged.kind), int(verdict.kind));
    QCOMPARE(judged.in.count(), verdict.in.count());
    // Data with no more than the reset's lead left cannot be watched.
    QVERIFY(DeliveryDeadlines::Reachable(start + 101ms, start));
    QVERIFY(!DeliveryDeadlines::Reachable(start + 100ms, start));
}

QTEST_APPLESS_MAIN(LinkWatchTest)
#include "tst_linkwatch.moc"
