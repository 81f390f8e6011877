// SPDX-License-Identifier: MIT
#include "platform/time/Timer.h"
#include "platform/time/WallClockTimer.h"
#include "platform/window/Application.h"
#include "tests/support/MessageBoxWatcher.h"

#include <QtTest>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

std::int64_t RealTimeMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace

class TimersTest : public QObject {
    Q_OBJECT

private slots:
    void timerDefaults();
    void timerPassesItselfAsSender();
    void exceptionGoesToErrorDisplay_data();
    void exceptionGoesToErrorDisplay();
    void nextBoundaryAfterAClockStep_data();
    void nextBoundaryAfterAClockStep();
    void wallClockTimerTicksRightAfterEachBoundary();
    void wallClockTimerKeepsTickingWhileErrorBoxIsOpen();
};

void TimersTest::timerDefaults() {
    TTimer timer;
    QCOMPARE(timer.Interval(), 1000);
    QVERIFY(timer.Enabled());
    WallClockTimer wallClock(500);
    QCOMPARE(wallClock.Interval(), 500);
    QVERIFY(wallClock.Enabled());
}

void TimersTest::timerPassesItselfAsSender() {
    TTimer timer;
    timer.SetInterval(5);
    TTimer* sender = nullptr;
    int ticks = 0;
    timer.OnTimer = [&](TTimer& s) {
        sender = &s;
        ++ticks;
    };
    QTRY_VERIFY(ticks >= 2);
    QCOMPARE(sender, &timer);
}

// The error goes to the box, and the timer stays as the handler left it.
void TimersTest::exceptionGoesToErrorDisplay_data() {
    QTest::addColumn<bool>("handlerDisables");
    QTest::newRow("handler leaves the timer on") << false;
    QTest::newRow("handler switches the timer off") << true;
}

void TimersTest::exceptionGoesToErrorDisplay() {
    QFETCH(bool, handlerDisables);
    Application app;
    app.SetTitle("Velmora");
    MessageBoxWatcher watcher;

    TTimer timer;
    timer.SetInterval(5);
    int ticks = 0;
    timer.OnTimer = [&](TTimer& sender) {
        ++ticks;
        if (ticks == 1) {
            if (handlerDisables)
                sender.SetEnabled(false);
            throw std::runtime_error("Error 10013 in function sendto");
        }
    };

    QTRY_COMPARE(watcher.seen().size(), 1u);
    QCOMPARE(watcher.seen()[0].caption, QString("Velmora"));
    QCOMPARE(watcher.seen()[0].text, QString("Error 10013 in function sendto."));
    QTRY_COMPARE(MessageBoxWatcher::OpenBoxes(), 0);
    QCOMPARE(timer.Enabled(), !handlerDisables);
    if (!handlerDisables)
        QTRY_VERIFY(ticks >= 3);
    else
        QCOMPARE(ticks, 1);
}

// Each tick comes just after a boundary of the real-time clock, never before.
// Where the half-second tick comes next, from the time the clock shows after
// it was set: a step back, a step forward, a step within the same second, and
// a time right on a boundary.
void TimersTest::nextBoundaryAfterAClockStep_data() {
    constexpr qint64 s = 1'000'000'000;
    constexpr qint64 ms = 1'000'000;
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("next");
    QTest::newRow("set back an hour, in the first half")
        << 36000 * s + 200 * ms << 36000 * s + 500 * ms;
    QTest::newRow("set forward an hour, in the second half") << 43200 * s + 700 * ms << 43201 * s;
    QTest::newRow("set within the same second") << 36000 * s + 499 * ms << 36000 * s + 500 * ms;
    QTest::newRow("right on a boundary: the next one") << 36000 * s + 500 * ms << 36001 * s;
    QTest::newRow("a nanosecond before one") << 36001 * s - 1 << 36001 * s;
    QTest::newRow("back before midnight") << 86399 * s + 999 * ms << 86400 * s;
}

void TimersTest::nextBoundaryAfterAClockStep() {
    QFETCH(qint64, now);
    QFETCH(qint64, next);
    QCOMPARE(NextBoundaryNanos(now, 500'000'000), next);
}

// One tick for each boundary, in order, none skipped and none early; how late
// each comes after its boundary is measured by bench_tick_lateness.
void TimersTest::wallClockTimerTicksRightAfterEachBoundary() {
    constexpr std::int64_t period = 500'000;
    WallClockTimer timer(500);
    std::vector<std::int64_t> ticks;
    timer.OnTimer = [&](WallClockTimer&) { ticks.push_back(RealTimeMicros()); };

    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 5000);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        QVERIFY2(
            ticks[i] / period == ticks[i - 1] / period + 1,
            qPrintable(QString("tick %1 is not in the boundary after tick %2").arg(i).arg(i - 1)));
}

// The clock tick goes on while the box for its own error is open, and the
// error repeated on every tick opens no second box.
void TimersTest::wallClockTimerKeepsTickingWhileErrorBoxIsOpen() {
    Application app;
    MessageBoxWatcher watcher;
    watcher.onBox = [](const MessageBoxWatcher::Box&) { return false; };

    WallClockTimer timer(100);
    int ticksWhileOpen = 0;
    int mostBoxesOpen = 0;
    timer.OnTimer = [&](WallClockTimer& sender) {
        const int open = MessageBoxWatcher::OpenBoxes();
        mostBoxesOpen = std::max(mostBoxesOpen, open);
        if (open > 0 && ++ticksWhileOpen == 3) {
            sender.SetEnabled(false);
            MessageBoxWatcher::CloseAll();
        }
        throw std::runtime_error("tick failed");
    };

    QTRY_COMPARE_WITH_TIMEOUT(ticksWhileOpen, 3, 10000);
    QTRY_COMPARE(MessageBoxWatcher::OpenBoxes(), 0);
    QCOMPARE(mostBoxesOpen, 1);
    QCOMPARE(watcher.seen().size(), 1u);
}

QTEST_MAIN(TimersTest)
#include "tst_timers.moc"
