// SPDX-License-Identifier: MIT
#include "bus/FlapSummary.h"
#include "bus/LinkLog.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/RunningClock.h"

#include <QtTest>
#include <utility>
#include <vector>

using Refusals = std::vector<std::pair<DiscoveryGate::Refusal, double>>; // reason, second

namespace {

// The default endpoint of events and cycles. The expected lines below spell the same address out
// in full, so changing it here means changing those strings too.
const std::string kServer = "10.1.0.2:50099";

// What happens to the bus link, at its millisecond.
struct LinkEvent {
    // FlapLines reads `endpoint` for Connect and Fail, and `error` for End and Fail; a Telegram
    // uses nothing but its time. The events are built by position, as {ms, kind, error, endpoint},
    // so the order of the fields matters.
    enum Kind { Connect, End, Fail, Telegram };
    int ms = 0;
    Kind kind = Connect;
    int error = 0; // of an end (0: closed by the server) or a failure
    std::string endpoint = kServer;
};
using LinkEvents = std::vector<LinkEvent>;

// Connections one after another, each the gap after the last event.
struct Cycles {
    int count = 1;
    // Indexed by the cycle number modulo the size, so it must not be empty. {10054, 0} gives
    // reset, close, reset, close, and each new Cycles begins again at the first.
    std::vector<int> ways{10054}; // how they end, by turns
    int upMs = 10;                // a clock telegram leaves each second of it
    // These follow the last connection as well, so a count of 4 with 2 failures makes 8 failures
    // in all.
    int failedBetween = 0;        // attempts after each, a second apart, refused
    // Applies before the first connection alone; the later ones follow the previous event by one
    // second, as the retry does.
    int gapMs = 1000;
    std::string endpoint = kServer;
};

// Zero for an empty list makes the first connection of a default Cycles come at 1000 ms.
int LastMs(const LinkEvents& events) {
    return events.empty() ? 0 : events.back().ms;
}

// Appends to the caller's list and returns it, so several Cycles and refusals chain into one
// timeline. With the defaults a connection runs from 1000 to 1010 ms and the next from 2010 to
// 2020, a period of 1010 ms.
LinkEvents& operator<<(LinkEvents& events, const Cycles& cycles) {
    for (int i = 0; i < cycles.count; ++i) {
        const int up = LastMs(events) + (i == 0 ? cycles.gapMs : 1000);
        events.push_back({up, LinkEvent::Connect, 0, cycles.endpoint});
        // Strictly below upMs: 10 ms gives no telegram, 1500 ms gives one at 1000, and 30000 ms
        // gives 29, the last a second before the end.
        for (int ms = 1000; ms < cycles.upMs; ms += 1000)
            events.push_back({up + ms, LinkEvent::Telegram});
        const int way = cycles.ways[static_cast<std::size_t>(i) % cycles.ways.size()];
        events.push_back({up + cycles.upMs, LinkEvent::End, way});
        for (int j = 1; j <= cycles.failedBetween; ++j)
            events.push_back(
                {up + cycles.upMs + j * 1000, LinkEvent::Fail, 10061, cycles.endpoint});
    }
    return events;
}

// Refused attempts, a second apart.
LinkEvents& operator<<(LinkEvents& events, int refused) {
    // LastMs is read again for each push, so every refusal lands a second after the one before.
    // `<< 62` after an end at 3030 ms fills 4030 to 65030 ms, all to kServer.
    for (int i = 0; i < refused; ++i)
        events.push_back({LastMs(events) + 1000, LinkEvent::Fail, 10061});
    return events;
}

// The lines the events make, as LinkLog writes them; an event's own line,
// where it is written, as "(connected)", "(ended)" or "(failed)".
QStringList FlapLines(const LinkEvents& events) {
    // A new summary for each call, so no row inherits a pattern from the row before.
    FlapSummary summary;
    QStringList made;
    // One verdict can carry both parts: an event that ends a pattern first yields the pattern's
    // count and then its own usual line. This order is what the expected lists rely on.
    const auto note = [&](const FlapSummary::Verdict& verdict, const char* own) {
        if (verdict.line)
            made << QString::fromStdString(*verdict.line);
        if (verdict.usual)
            made << own;
    };
    for (const LinkEvent& event : events) {
        // Times are offsets from the clock's epoch and nothing sleeps, so a day of events runs
        // without waiting for it.
        const auto at = FlapSummary::Clock::time_point{} + std::chrono::milliseconds(event.ms);
        switch (event.kind) {
        case LinkEvent::Connect:
            note(summary.Connected(event.endpoint, at), "(connected)");
            break;
        case LinkEvent::End:
            // Asked before Ended, while the connection still counts as up, so a line about how
            // long it lasted comes ahead of the line for its end. TelegramSent can give that line
            // earlier, and it must then not appear a second time here.
            if (const auto lasted = summary.Up(at))
                made << QString::fromStdString(*lasted);
            note(summary.Ended(event.error, at), "(ended)");
            break;
        case LinkEvent::Fail:
            note(summary.Failed(event.error, event.endpoint, at), "(failed)");
            break;
        case LinkEvent::Telegram:
            if (const auto lasted = summary.TelegramSent(at))
                made << QString::fromStdString(*lasted);
            break;
        }
    }
    return made;
}

} // namespace

// What the operator's log says of the bus link, and how little it says of a
// failure that repeats.
class LinkLogTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test function, and runs none of them if it fails or
    // skips. The other slots pair up by name: a function takes its rows from the slot with `_data`
    // added.
    void initTestCase();

    void repeatedFailures_data();
    void repeatedFailures();
    void unansweredProbes_data();
    void unansweredProbes();
    void refusedReplies_data();
    void refusedReplies();
    void probePaths_data();
    void probePaths();
    void flappingServer_data();
    void flappingServer();
    void flappingAllDay_data();
    void flappingAllDay();
    void failuresThenConnectionThenLoss();
    void serverThatDropsEveryConnection_data();
    void serverThatDropsEveryConnection();
};

void LinkLogTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
}

void LinkLogTest::repeatedFailures_data() {
    // Each QFETCH in the test must repeat the column's name and exact type.
    QTest::addColumn<std::vector<int>>("errors"); // one attempt a second
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("total"); // failures when a connection ends them
    // The first failure is written and the nine like it are silent, but End still counts ten.
    QTest::newRow("refused ten times") << std::vector<int>(10, 10061) << 1
                                       << "attempt to 10.1.0.2:50099 failed with 10061 (Connection "
                                          "refused); trying again every second"
                                       << 10;
    // Two lines: the first 10061 at second 0, then the 10060 at second 3, which also accounts for
    // the three before it.
    QTest::newRow("the number changes")
        << std::vector<int>{10061, 10061, 10061, 10060} << 2
        << "attempt to 10.1.0.2:50099 failed with 10060 (Connection timed out), before that 3 "
           "times with 10061; "
           "trying again every second"
        << 4;
    // Strict alternation over an hour: 10060 at the even seconds, 10065 at the odd ones.
    std::vector<int> poweredOff{10060};
    for (int i = 1; i < 3600; ++i)
        poweredOff.push_back(i % 2 == 1 ? 10065 : 10060);
    // The first `count` minutes of that hour at one attempt a second, so minutes(2) is 120
    // attempts. The second line comes at second 1 with the first 10065; the return to 10060 and
    // every later swap stay silent.
    const auto minutes = [&](int count) {
        return std::vector<int>(poweredOff.begin(), poweredOff.begin() + count * 60);
    };
    // A host that is powered off fails by turns as its neighbour entry comes
    // and goes: one pattern, not a line per change.
    QTest::newRow("a powered-off host, two minutes")
        << minutes(2) << 2
        << "attempt to 10.1.0.2:50099 failed with 10065 (No route to host), before that once with "
           "10060; trying "
           "again every second"
        << 120;
    // Thirteen is the two opening lines plus 11 counts. The attempts fill seconds 0 to 3599, so a
    // twelfth five-minute count is never reached.
    QTest::newRow("a powered-off host, an hour")
        << poweredOff << 13
        << "attempts failed in the last 5 min: 300, with 10060 (Connection timed out) and 10065 "
           "(No route to host); the last to 10.1.0.2:50099"
        << 3600;
    // One opening line and 287 counts: 86400 s hold 288 spans of five minutes, but the last
    // attempt is at second 86399, just short of the end of the final one.
    QTest::newRow("a day of refusals: a count every five minutes")
        << std::vector<int>(86400, 10061) << 288
        << "attempts failed in the last 5 min: 300, with 10061 (Connection refused); the last "
           "to 10.1.0.2:50099"
        << 86400;
}

void LinkLogTest::repeatedFailures() {
    QFETCH(std::vector<int>, errors);
    QFETCH(int, lines);
    QFETCH(QString, last);
    QFETCH(int, total);
    FailureSummary summary;
    const FailureSummary::Clock::time_point start{};
    QStringList made;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The attempt's index is its second, which is how the rows get one attempt a second.
        if (const auto line =
                summary.Failed(errors[i], "10.1.0.2:50099", start + std::chrono::seconds(i)))
            made << QString::fromStdString(*line);
    }
    // The size goes first because a failed QCOMPARE leaves the function, so last() is not reached
    // on an empty list when a row expects at least one line.
    QCOMPARE(made.size(), lines);
    QCOMPARE(made.last(), last);
    // End hands back the failures since the last connection and clears them, so the second call
    // must give 0. Without the reset, the next connection would report old failures again.
    QCOMPARE(summary.End(), total);
    QCOMPARE(summary.End(), 0);
}

// Probes that no ZN server answers, one a second: a count every five
// minutes, until a connection ends them (at `endAt` probes; 0: never).
void LinkLogTest::unansweredProbes_data() {
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("endAt");
    QTest::addColumn<int>("lines");
    QTest::newRow("four minutes") << 240 << 0 << 0;
    // The probes fill seconds 0 to 3599, so counts fall due 11 times and not 12.
    QTest::newRow("an hour") << 3600 << 0 << 11;
    // Each side of the connection has 240 probes, short of the 300 s a count needs. Were the run
    // not restarted by End, the 480 together would make a line.
    QTest::newRow("a connection in between") << 480 << 240 << 0;
}

void LinkLogTest::unansweredProbes() {
    QFETCH(int, probes);
    QFETCH(int, endAt);
    QFETCH(int, lines);
    ProbeSummary summary;
    const ProbeSummary::Clock::time_point start{};
    QStringList made;
    for (int i = 0; i < probes; ++i) {
        // End comes before the probe with that index, so probe 240 already belongs to the new run.
        // The second condition keeps 0 meaning never, since the index starts at 0 too.
        if (i == endAt && endAt > 0)
            summary.End();
        if (const auto line = summary.Unanswered(start + std::chrono::seconds(i)))
            made << QString::fromStdString(*line);
    }
    QCOMPARE(made.size(), lines);
    for (const QString& line : made)
        QCOMPARE(line, QString("no ZN server answered for 5 minutes, 300 probes"));
}

// Refused discovery replies, each at its second: how many lines they make,
// and the last.
void LinkLogTest::refusedReplies_data() {
    QTest::addColumn<Refusals>("refusals");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("last");
    using R = DiscoveryGate::Refusal;
    const QString from = "; the last from 192.168.77.66:40000, ";
    QTest::newRow("one") << Refusals{{R::Unsolicited, 0}} << 1
                         << "discovery replies refused: 1 unsolicited" + from + "unsolicited";
    // Division by 50.0 spreads the refusals 20 ms apart; in integers fifty would share one second.
    // Five minutes of them make the 15000 in the count.
    Refusals flood;
    for (int i = 0; i < 50 * 3600; ++i)
        flood.emplace_back(R::Unsolicited, i / 50.0);
    // Twelve is the line for the first refusal and 11 counts, as the flood stops just before the
    // hour is full.
    QTest::newRow("50 a second for an hour: a count every five minutes")
        << flood << 12
        << "discovery replies refused in the last 5 min: 15000 unsolicited" + from + "unsolicited";
    // The refusal at 0 is written at once. Those at 10 and 30 fall within a minute of that line
    // and are held back, and the one at 61 releases them: 2 unsolicited (30 and 61) and 1 off
    // link. The first is not counted again.
    QTest::newRow("a new reason waits for the minute")
        << Refusals{{R::Unsolicited, 0},
                    {R::OffLink, 10},
                    {R::Unsolicited, 30},
                    {R::Unsolicited, 61}}
        << 2
        << "discovery replies refused: 2 unsolicited, 1 from outside the probe's subnet" + from +
               "unsolicited";
    // The refusal at 1 is silent, and the next comes 399 s later. It is written as a new run,
    // without "in the last 5 min", but still carries the silent one, hence 2.
    QTest::newRow("five quiet minutes end a run")
        << Refusals{{R::WhileConnected, 0}, {R::WhileConnected, 1}, {R::WhileConnected, 400}} << 2
        << "discovery replies refused: 2 while connected" + from + "while connected";
}

void LinkLogTest::refusedReplies() {
    QFETCH(Refusals, refusals);
    QFETCH(int, lines);
    QFETCH(QString, last);
    RefusedReplies summary;
    const RefusedReplies::Clock::time_point start{};
    QStringList made;
    for (const auto& [reason, second] : refusals) {
        // Fractional seconds do not convert to the clock's duration implicitly, so the cast is
        // explicit; it truncates to the clock's tick.
        const auto at = start + std::chrono::duration_cast<RefusedReplies::Clock::duration>(
                                    std::chrono::duration<double>(second));
        if (const auto line = summary.Refused(reason, "192.168.77.66:40000", at))
            made << QString::fromStdString(*line);
    }
    QCOMPARE(made.size(), lines);
    QCOMPARE(made.last(), last);
}

// Where the probes leave from, one probe a second: a line at the first and
// on a change, but one a minute at most while a card flaps.
void LinkLogTest::probePaths_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("lines");
    const QString a = "from eth0 10.3.0.1 10.4.0.1";
    const QString b = "from eth0 10.3.0.1 10.4.0.1, wlan0 192.168.77.10";
    QTest::newRow("steady") << QStringList(100, a) << QStringList{a};
    // The last line is an hour old, so the change is written at the very probe that shows it, with
    // no count of changes.
    QTest::newRow("a change after an hour")
        << QStringList(3600, a) + QStringList{b} << QStringList{a, b};
    // Two probes on each path, so the path changes at seconds 2, 4, 6 and so on. The lines come at
    // 0 (a), 2 (b), 62 and 122. Seconds 4 to 62 hold 30 changes and 62 / 2 = 31 is odd, which
    // makes it b again; the same holds at 122.
    QStringList flapping;
    for (int i = 0; i < 180; ++i)
        flapping << ((i / 2) % 2 == 0 ? a : b);
    QTest::newRow("a card that flaps every two seconds for three minutes")
        << flapping
        << QStringList{a, b, b + " (30 changes since the last line)",
                       b + " (30 changes since the last line)"};
}

void LinkLogTest::probePaths() {
    QFETCH(QStringList, paths);
    QFETCH(QStringList, lines);
    PathSummary summary;
    const PathSummary::Clock::time_point start{};
    QStringList made;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (const auto line = summary.Sent(paths[i].toStdString(), start + std::chrono::seconds(i)))
            made << QString::fromStdString(*line);
    }
    // Compares the whole list, so an extra line fails as surely as a wrong one.
    QCOMPARE(made, lines);
}

// A server that accepts connections and drops them within seconds: the
// lines it makes, in order.
void LinkLogTest::flappingServer_data() {
    QTest::addColumn<LinkEvents>("events");
    QTest::addColumn<QStringList>("lines");
    const QString resets = "connections to 10.1.0.2:50099 end within a second: lost with 10054 "
                           "(Connection reset by peer); trying again every second";
    // The opening of every pattern with these resets: the second loss is written as the pattern's
    // line in place of its own "(ended)".
    const QStringList started{"(connected)", "(ended)", "(connected)", resets};
    LinkEvents events;
    QTest::newRow("the second short connection starts it, the rest say nothing")
        << (events << Cycles{.count = 6}) << started;

    // A failed attempt to another server, as discovery may name one, is
    // not this pattern's: it ends it with its count, and is written.
    events.clear();
    // The pattern starts with the second loss at 2020 ms and ends with this failure at 4030 ms,
    // hence "last 2 s". Its count is 1, the third connection, because the first two had lines
    // already.
    events << Cycles{.count = 3};
    events.push_back({LastMs(events) + 1000, LinkEvent::Fail, 10061, "10.1.0.7:50099"});
    QTest::newRow("a failure to another server ends the pattern")
        << events
        << started + QStringList{"connections to 10.1.0.2:50099 that ended within a second in the "
                                 "last 2 s: 1, lost with 10054 (Connection reset by peer); no "
                                 "clock telegram got through",
                                 "(failed)"};

    events.clear();
    // The close is a new way of ending, so the pattern's line is written again with both ways. The
    // three resets after it bring nothing new and are silent.
    events << Cycles{.count = 3} << Cycles{.ways = {0}} << Cycles{.count = 3};
    QTest::newRow("a close among resets joins at once")
        << events
        << started + QStringList{"connections to 10.1.0.2:50099 end within a second: lost with "
                                 "10054 (Connection reset by peer) or closed by the server; "
                                 "trying again every second"};

    events.clear();
    // The connection to the other server ends the first pattern with its count. Its first loss is
    // then written in full, and only its second starts a pattern of its own.
    events << Cycles{.count = 3} << Cycles{.count = 2, .endpoint = "10.1.0.7:50099"};
    QTest::newRow("another server is written at once, and its own pattern starts")
        << events
        << started + QStringList{"connections to 10.1.0.2:50099 that ended within a second in the "
                                 "last 2 s: 1, lost with 10054 (Connection reset by peer); no "
                                 "clock telegram got through",
                                 "(connected)", "(ended)", "(connected)",
                                 "connections to 10.1.0.7:50099 end within a second: lost with "
                                 "10054 (Connection reset by peer); trying again every second"};

    events.clear();
    // The telegram at 10 s brings the line, well before the end at 30 s. It counts all 3 short
    // connections, the two with their own lines included, whereas the pattern's count takes those
    // since its start. The reset after it is written in full again.
    events << Cycles{.count = 3} << Cycles{.ways = {0}, .upMs = 30000} << Cycles{};
    QTest::newRow("a connection that lasts ends it")
        << events
        << started + QStringList{"a connection to 10.1.0.2:50099 has lasted 10 s, after 3 that "
                                 "ended within a second",
                                 "(ended)", "(connected)", "(ended)"};

    events.clear();
    // There are 8 refusals but the line says 6: the two after the first connection came before the
    // pattern and were written themselves. The 4 short connections do include the first one.
    events << Cycles{.count = 4, .failedBetween = 2} << Cycles{.upMs = 20000};
    QTest::newRow("refusals between them join it, and are counted when one lasts")
        << events
        << QStringList{"(connected)",
                       "(ended)",
                       "(failed)",
                       "(failed)",
                       "(connected)",
                       resets,
                       "connections to 10.1.0.2:50099 end within a second: lost with 10054 "
                       "(Connection reset by peer); attempts between them fail with 10061 "
                       "(Connection refused); trying again every second",
                       "a connection to 10.1.0.2:50099 has lasted 10 s, after 4 that ended "
                       "within a second and 6 failed attempts between them",
                       "(ended)"};

    events.clear();
    // The last connection ends at 3030 ms, so the sixtieth refusal, at 63030, completes the
    // minute. It closes the pattern with the 59 before it and is written itself, as are the last
    // two: 59 + 3 = 62.
    events << Cycles{.count = 3} << 62;
    QTest::newRow("a minute without a connection ends it")
        << events
        << started + QStringList{"connections to 10.1.0.2:50099 end within a second: lost with "
                                 "10054 (Connection reset by peer); attempts between them fail "
                                 "with 10061 (Connection refused); trying again every second",
                                 "connections to 10.1.0.2:50099 that ended within a second in the "
                                 "last 1 min: 1, lost with 10054 (Connection reset by peer); no "
                                 "clock telegram got through; 59 attempts failed, with 10061 "
                                 "(Connection refused)",
                                 "(failed)", "(failed)", "(failed)"};

    events.clear();
    // The pattern starts at 2020 ms and its count falls due at 302020, so the end of connection
    // 300, at 303000, writes it with 298 (the third to the last). No connection follows, so the
    // closing line speaks of the 59 failed attempts alone.
    events << Cycles{.count = 300} << 62;
    QTest::newRow("a minute with nothing but failures after a count")
        << events
        << started + QStringList{"connections to 10.1.0.2:50099 that ended within a second in the "
                                 "last 5 min: 298, all lost with 10054 (Connection reset by peer); "
                                 "no clock telegram got through",
                                 "connections to 10.1.0.2:50099 end within a second: lost with "
                                 "10054 (Connection reset by peer); attempts between them fail "
                                 "with 10061 (Connection refused); trying again every second",
                                 "attempts to 10.1.0.2:50099 failed in the last 1 min: 59, with "
                                 "10061 (Connection refused), after connections that ended within "
                                 "a second",
                                 "(failed)",
                                 "(failed)",
                                 "(failed)"};

    events.clear();
    // The second connection lasts 15 s and so separates the first short one from the next; two
    // minutes separate that one from the last. With no pattern running, the telegram at 10 s
    // writes no line either.
    events << Cycles{} << Cycles{.upMs = 15000} << Cycles{} << Cycles{.gapMs = 120000};
    QTest::newRow("short ones apart are none")
        << events << QStringList{"(connected)", "(ended)", "(connected)", "(ended)",
                                 "(connected)", "(ended)", "(connected)", "(ended)"};

    events.clear();
    // 3500 ms is rounded up to 4 s, as 10 ms becomes "a second". The parentheses here and below
    // make the list first; without them the row would be given the bare list and then the Cycles
    // as the next column.
    QTest::newRow("the longest says how soon they end")
        << (events << Cycles{.count = 3, .upMs = 3500})
        << QStringList{"(connected)", "(ended)", "(connected)",
                       "connections to 10.1.0.2:50099 end within 4 s: lost with 10054 "
                       "(Connection reset by peer); trying again every second"};
}

void LinkLogTest::flappingServer() {
    QFETCH(LinkEvents, events);
    QFETCH(QStringList, lines);
    QCOMPARE(FlapLines(events), lines);
}

// The same for hours: how many lines, and the count every five minutes. The
// retry connects a second after each loss, so a connection that lasts 10 ms
// comes every 1.01 s, 298 in five minutes.
void LinkLogTest::flappingAllDay_data() {
    QTest::addColumn<LinkEvents>("events");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("last");
    LinkEvents events;
    // 3564 cycles of 1.01 s take 3599.64 s, just under the hour: the four opening lines, then 11
    // counts. 297 cycles last 299.97 s, so the 298th is the first past five minutes.
    QTest::newRow("an hour of resets")
        << (events << Cycles{.count = 3564}) << 4 + 11
        << "connections to 10.1.0.2:50099 that ended within a second in the last 5 min: 298, all "
           "lost with 10054 (Connection reset by peer); no clock telegram got through";

    events.clear();
    // A cycle is 1500 ms up and 1000 ms apart, so 8640 take six hours and five minutes hold 120,
    // each with its telegram at 1000 ms. The second loss has already shown both ways of ending, so
    // no line for a joining way is added to the four.
    QTest::newRow("six hours of resets and closes by turns, a clock telegram on each")
        << (events << Cycles{.count = 8640, .ways = {10054, 0}, .upMs = 1500}) << 4 + 71
        << "connections to 10.1.0.2:50099 that ended within 2 s in the last 5 min: 120, 60 lost "
           "with 10054 (Connection reset by peer) and 60 closed by the server; 120 clock "
           "telegrams got through";

    // Under 400 lines a day, where each cycle would write two.
    events.clear();
    // 85544 cycles of 1.01 s come to 86399.44 s, which leaves room for 287 counts after the
    // opening.
    QTest::newRow("a day of resets")
        << (events << Cycles{.count = 85544}) << 4 + 287
        << "connections to 10.1.0.2:50099 that ended within a second in the last 5 min: 298, all "
           "lost with 10054 (Connection reset by peer); no clock telegram got through";

    // A server that crashes at the log-on and is back a second later.
    events.clear();
    // Six opening lines, since the first refusal is written itself and the next joins the pattern
    // with a line. A cycle takes 2.01 s: 149 of them last 299.49 s, and the refusal a second later
    // is the first event past five minutes, giving 149 connections and 150 attempts.
    QTest::newRow("a day of a server restarted after each crash")
        << (events << Cycles{.count = 43000, .failedBetween = 1}) << 6 + 287
        << "connections to 10.1.0.2:50099 that ended within a second in the last 5 min: 149, all "
           "lost with 10054 (Connection reset by peer); no clock telegram got through; 150 "
           "attempts failed, with 10061 (Connection refused)";
}

void LinkLogTest::flappingAllDay() {
    QFETCH(LinkEvents, events);
    QFETCH(int, lines);
    QFETCH(QString, last);
    const QStringList made = FlapLines(events);
    QCOMPARE(made.size(), lines);
    QCOMPARE(made.last(), last);
}

// The window against a real server: ten refusals make one line, then one
// line for the connection with the count, one for its loss with the error.
void LinkLogTest::failuresThenConnectionThenLoss() {
    // The same port serves both halves: refused while nothing listens on it, then opened by the
    // server below, so the clock keeps its settings and its count of failures.
    const quint16 port = ClosedPort();
    // Created before the clock starts, so that the first line is captured too.
    CapturedLog log("velmora.bus");
    RunningClock clock;
    clock.Start(zmNeu, "127.0.0.1", std::to_string(port));
    QCOMPARE(clock.Attempt(10), RunningClock::Failed("ZLV-Bus-Connect-Fehler #10061", 10));
    QCOMPARE(log.lines, QStringList{"attempt to 127.0.0.1:" + QString::number(port) +
                                    " failed with 10061 (Connection refused); trying again "
                                    "every second"});

    BusServer server;
    QVERIFY(server.Listen(QHostAddress::LocalHost, port));
    clock.Attempt();
    const QString endpoint = "127.0.0.1:" + QString::number(port);
    // The whole remainder is compared, so the connection must add exactly one line to the one for
    // the refusals.
    QCOMPARE(log.lines.mid(1),
             QStringList{"connected to " + endpoint + " after 10 failed attempts"});
    // Runs the event loop until the server has taken the connection; connections[0] does not exist
    // before that.
    QTRY_COMPARE(server.Accepted(), 1);
    BusServer::Reset(server.connections[0]);
    // The loss reaches the client through the event loop, so wait for the third line before
    // reading it by index.
    QTRY_COMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines[2], "connection to " + endpoint + " lost: 10054 (Connection reset by peer)");
}

// The window against a server that accepts every connection and drops it at
// once, reset or closed, retrying fast: the first connection and its end are
// written, and the next connection; its end starts the pattern, and the many
// cycles after it write nothing but a line for a way of ending that joins
// (a close can meet the log-on and become a reset).
void LinkLogTest::serverThatDropsEveryConnection_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("reset") << true;
    QTest::newRow("closed") << false;
}

void LinkLogTest::serverThatDropsEveryConnection() {
    QFETCH(bool, reset);
    constexpr int kCycles = 60;
    BusServer server;
    // Exactly one of the two is set, and before Listen, so that even the first connection is
    // dropped in the row's way.
    server.resetAtOnce = reset;
    server.closeAtOnce = !reset;
    QVERIFY(server.Listen());
    CapturedLog log("velmora.bus");
    RunningClock clock;
    clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()), RunningClock::kFastRetryMs);
    // The count can pass 60 before the loop looks again, so the checks below hold for any higher
    // number and compare no totals.
    QTRY_VERIFY_WITH_TIMEOUT(server.Accepted() >= kCycles, 30000);

    const QString endpoint = "127.0.0.1:" + QString::number(server.Port());
    QVERIFY2(log.lines.size() >= 4, qPrintable(log.lines.join('\n')));
    QCOMPARE(log.lines[0], "connected to " + endpoint);
    // Stops before the way of ending, because in the "closed" row either a close or a reset may
    // come first.
    QVERIFY2(log.lines[1].startsWith("connection to " + endpoint + " "), qPrintable(log.lines[1]));
    QCOMPARE(log.lines[2], "connected to " + endpoint);
    const QStringList pattern = log.lines.mid(3);
    // One line that starts the pattern and at most one more for the other way of ending; sixty
    // cycles written one by one would make about 120.
    QVERIFY2(pattern.size() <= 2, qPrintable(pattern.join('\n')));
    for (const QString& line : pattern)
        QVERIFY2(line.startsWith("connections to " + endpoint + " end within ") &&
                     line.endsWith("; trying again every second"),
                 qPrintable(line));
    QVERIFY(clock.boxes.seen().empty());
}

// Supplies a main with a Qt application, whose event loop the sockets need. The include after it
// brings in the moc output that Q_OBJECT requires for a class defined in a .cpp file.
QTEST_MAIN(LinkLogTest)
#include "tst_linklog.moc"
