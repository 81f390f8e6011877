// SPDX-License-Identifier: MIT
#include "tests/support/OwnNetwork.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SecondHost.h"
#include "tools/monitor/LineBudget.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/PeerAddress.h"
#include "tools/monitor/ReplyThrottle.h"
#include "tools/monitor/Statistics.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

// Microseconds since midnight, the unit in which the monitor's clock reads time here: Micros(10,
// 0, 1, 300) is 36001 s, so 36001000300. The seconds still fit an int; the factor is a qint64
// because the product for a late hour, about 86 thousand million, would overflow one.
qint64 Micros(int hour, int minute, int second, int micro = 0) {
    return ((hour * 60 + minute) * 60 + second) * qint64{1000000} + micro;
}

// `time` must be eight characters, "hh:mm:ss". For ALT that makes 4 + 8 + 8 blanks = 20 bytes,
// exactly one record; a shorter time would shift the start of whatever record follows. For NEU the
// CR LF closes the line, so the telegram can be written straight after another one.
QByteArray ClockTelegram(Dialect dialect, const char* time) {
    return dialect == Dialect::Alt ? "9991" + QByteArray(time) + QByteArray(8, ' ')
                                   : "UHR:" + QByteArray(time) + "\r\n";
}

// A monitor on loopback, at a port the system chooses.
Monitor::Options OnLoopback() {
    // The dialect stays at its default, and the cases that send NEU telegrams without naming a
    // dialect rely on that being NEU.
    Monitor::Options options;
    options.address = QHostAddress::LocalHost;
    // With 0 the cases don't collide on a fixed port; the number that was given has to be asked of
    // Port() after Start().
    options.port = 0;
    return options;
}

// The lines a monitor prints, in a base of their own so that they are made
// before it and outlive it: it prints while it closes its connections.
struct PrintedLines {
    // Filled line by line while the monitor runs. Cases look at its last entries or search it, so
    // it is not cleared between the steps of a case.
    QStringList lines;
};

// A monitor whose printed lines a case reads, at the receive times that
// `now` gives where the case sets them.
class PrintingMonitor : public PrintedLines, public Monitor {
public:
    // The lambda keeps a reference to the list in the first base, which is complete before
    // Monitor's constructor runs. A `now` that refers to a variable of the case needs the same
    // care: that variable must be declared before the monitor, so that it is still there when the
    // monitor closes its connections.
    explicit PrintingMonitor(const Options& options, Clock now = LocalMicrosOfDay)
        : Monitor(
              options, [&printed = lines](const QString& line) { printed << line; },
              std::move(now)) {}

    // Starts listening; false and the reason in `error` otherwise.
    bool Start() { return Monitor::Start(error); }

    // Unlike `lines`, this belongs to the derived class: it is made after Monitor's constructor
    // and gone before Monitor's destructor. It can serve Start(), but nothing the base does while
    // it is built or torn down.
    QString error;
};

// Connects a clock's socket to the monitor from that address; false when
// it was not accepted.
bool ConnectClock(QTcpSocket& clock, const Monitor& monitor,
                  const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
    // `from` is the address connected to; on loopback the system takes the same address for the
    // near end, so it is also the one the monitor sees. True means the system completed the
    // handshake, not that the monitor has dealt with the connection yet, so callers go on to wait
    // for its totals or its lines. A connection the monitor is about to refuse gives true as well.
    clock.connectToHost(from, monitor.Port());
    return clock.waitForConnected();
}

// ALT: 9 characters and 11 blanks fill one record of 20 bytes. NEU: a line of 12 bytes with its CR
// LF.
QByteArray LogOn(Dialect dialect) {
    return dialect == Dialect::Alt ? "009201UHR" + QByteArray(11, ' ') : "ID:UHR,Uhr\r\n";
}

// A second host on a subnet of the suite's own network, without the default
// route, which stays on loopback for the broadcasts of the other cases.
QString MakeFarHost(std::unique_ptr<SecondHost>& far) {
    // The caller owns the host through `far` and gets Create()'s message back, empty on success.
    // `far` is set even when Create() fails, so the message has to be checked, not the pointer.
    // Callers declare it before their monitor, which is then destroyed first.
    SecondHost::Network network;
    network.defaultRoute = false;
    far = std::make_unique<SecondHost>(network);
    return far->Create();
}

// Whether a TCP connection from the far host (or from here) to the address
// and port is accepted.
bool Connects(SecondHost* from, const QHostAddress& address, quint16 port) {
    // Written by the lambda through a reference, wherever the lambda is run.
    bool connected = false;
    const auto attempt = [&] {
        // Made inside the lambda, so that the socket is opened where Inside() runs it and not on
        // this host. It also closes again when the attempt ends.
        QTcpSocket socket;
        socket.connectToHost(address, port);
        connected = socket.waitForConnected(5000);
    };
    // Inside() has to run the attempt before `connected` is read, which the order of the && gives.
    // False comes back too when Inside() itself reports an error.
    if (from)
        return from->Inside(attempt).isEmpty() && connected;
    attempt();
    return connected;
}

// Microseconds as milliseconds.
std::vector<double> InMs(const QList<qint64>& micros) {
    // Order is kept, so the result is as unsorted as the input. The divisor is a double: 700
    // becomes 0.7, where an integer division would give 0.
    std::vector<double> ms;
    for (const qint64 value : micros)
        ms.push_back(value / 1000.0);
    return ms;
}

} // namespace

// Lets the data tables carry a Dialect in a column and QFETCH take it out again. The macro
// specialises a Qt template and therefore stands outside the unnamed namespace above.
Q_DECLARE_METATYPE(Dialect)

class MonitorTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once, before the first case; when it fails, the cases are not run.
    void initTestCase();

    // A slot ending in _data fills the table for the slot of the same name, which then runs once
    // for each row. The cases run in the order they are declared in here, and the pairing goes by
    // name alone, so both names have to be changed together.
    void framing_data();
    void framing();
    void classify_data();
    void classify();
    void latenessAndSequence_data();
    void latenessAndSequence();
    void histogramPercentiles_data();
    void histogramPercentiles();
    void onARealConnection_data();
    void onARealConnection();
    void secondConnectionWhileOneIsThere_data();
    void secondConnectionWhileOneIsThere();
    void answersOnlyProbes();
    void replyThrottle_data();
    void replyThrottle();
    void lineBudget_data();
    void lineBudget();
    void floodsAreBoundedAndCounted_data();
    void floodsAreBoundedAndCounted();
    void connectionWithoutClockTelegramGivesWay_data();
    void connectionWithoutClockTelegramGivesWay();
    void hintsAtTheOtherDialect_data();
    void hintsAtTheOtherDialect();
    void programShowsDiscoveryLogOnAndTelegrams();
    void programPrintsSummaryOnTerminate();
    void programExitCodes_data();
    void programExitCodes();
    void argumentsAreEchoedEscaped_data();
    void argumentsAreEchoedEscaped();
    void udpModeReadsLines();
    void listensOnLoopbackUnlessTold_data();
    void listensOnLoopbackUnlessTold();
    void answersProbesFromWhereItCanBeReached_data();
    void answersProbesFromWhereItCanBeReached();
    void addressesAsTheyAreWritten_data();
    void addressesAsTheyAreWritten();
    void connectionLinesHaveTheirTimeAndPeer_data();
    void connectionLinesHaveTheirTimeAndPeer();
    void pointsToAnnounceWhileNoClockComes_data();
    void pointsToAnnounceWhileNoClockComes();
    void manualNamesEveryOption();
};

void MonitorTest::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    // The program answers on UDP port 57111: this suite's alone.
    const QString error = EnterOwnNetwork();
    // The text is empty on success. Going on after a failure would run the discovery cases outside
    // the network meant for them.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void MonitorTest::framing_data() {
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("telegrams");
    // Bytes the framer still holds when the stream has ended: the start of a telegram that is not
    // complete.
    QTest::addColumn<int>("rest");
    // 12 and 14 bytes make two telegrams, and the 5 bytes of "UHR:1" wait for the rest of their
    // line.
    QTest::newRow("NEU lines") << Dialect::Neu << QByteArray("ID:UHR,Uhr\r\nUHR:10:00:00\r\nUHR:1")
                               << QList<QByteArray>{"ID:UHR,Uhr\r\n", "UHR:10:00:00\r\n"} << 5;
    // A line ends where CR is directly followed by LF; either of them alone is content.
    QTest::newRow("NEU lone CR and LF stay inside")
        << Dialect::Neu << QByteArray("A\rB\nC\r\n") << QList<QByteArray>{"A\rB\nC\r\n"} << 0;
    // Two bytes that are nothing but a line end still make a telegram, so empty lines are handed
    // on and not swallowed.
    QTest::newRow("NEU empty line")
        << Dialect::Neu << QByteArray("\r\n\r\n") << QList<QByteArray>{"\r\n", "\r\n"} << 0;
    // The limit is 1024 bytes: 2500 gives two cut pieces and leaves 2500 - 2048 = 452. Without the
    // limit a sender that never ends its line would make the buffer grow for as long as it sends.
    QTest::newRow("NEU line without end is cut at its limit")
        << Dialect::Neu << QByteArray(2500, 'x')
        << QList<QByteArray>{QByteArray(1024, 'x'), QByteArray(1024, 'x')} << 452;
    // 1022 bytes and CR LF are exactly 1024, so the limit includes the line end and a line that
    // just reaches it comes out whole.
    QTest::newRow("NEU longest line") << Dialect::Neu << QByteArray(1022, 'y') + "\r\n"
                                      << QList<QByteArray>{QByteArray(1022, 'y') + "\r\n"} << 0;
    // ALT has no line ends: the framer counts off 20 bytes at a time, and 45 leaves 5.
    QTest::newRow("ALT records") << Dialect::Alt << QByteArray(45, 'z')
                                 << QList<QByteArray>{QByteArray(20, 'z'), QByteArray(20, 'z')}
                                 << 5;
}

// The same telegrams however the stream is cut into reads.
void MonitorTest::framing() {
    QFETCH(Dialect, dialect);
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, telegrams);
    QFETCH(int, rest);
    // One byte at a time puts CR and LF into different reads. Seven does not divide the telegrams
    // evenly: in the first row the second read holds the end of the 12-byte log-on and the first
    // two bytes of the clock telegram. The last size gives the whole stream in one read, so
    // several telegrams come out of a single Feed().
    for (const qsizetype chunk : {qsizetype{1}, qsizetype{7}, stream.size()}) {
        // A new framer for each size, or the rest of the round before would be put in front of
        // this one's stream.
        TelegramFramer framer(dialect);
        QList<QByteArray> framed;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            framed += framer.Feed(stream.mid(at, chunk));
        QCOMPARE(framed, telegrams);
        QCOMPARE(framer.Pending(), qsizetype{rest});
    }
}

void MonitorTest::classify_data() {
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QByteArray>("telegram");
    // The kind as KindName() writes it, which is also the word the monitor prints behind a
    // telegram.
    QTest::addColumn<QString>("kind");
    // Seconds since midnight that the telegram names, and -1 wherever it is not a valid clock
    // telegram.
    QTest::addColumn<int>("second");
    QTest::newRow("NEU log-on") << Dialect::Neu << LogOn(Dialect::Neu) << "log-on" << -1;
    // The last second of a day: 23 * 3600 + 59 * 60 + 59 = 86399.
    QTest::newRow("NEU clock") << Dialect::Neu << QByteArray("UHR:23:59:59\r\n") << "clock"
                               << 86399;
    // Midnight is 0, a valid second; what marks "no time" is -1, so a test for zero would lose
    // this telegram.
    QTest::newRow("NEU midnight") << Dialect::Neu << QByteArray("UHR:00:00:00\r\n") << "clock" << 0;
    // Hours end at 23. The shape is right here, and the value alone makes it malformed.
    QTest::newRow("NEU hour 24") << Dialect::Neu << QByteArray("UHR:24:00:00\r\n") << "malformed"
                                 << -1;
    QTest::newRow("NEU letters") << Dialect::Neu << QByteArray("UHR:1a:00:00\r\n") << "malformed"
                                 << -1;
    // Each field needs its two digits; single ones are not filled up.
    QTest::newRow("NEU short") << Dialect::Neu << QByteArray("UHR:1:2:3\r\n") << "malformed" << -1;
    // The same text with CR LF would be a clock telegram. Classify() therefore looks at the line
    // end as well and does not take a piece of a line for a whole one.
    QTest::newRow("NEU cut line") << Dialect::Neu << QByteArray("UHR:10:00:00") << "malformed"
                                  << -1;
    // "Malformed" is kept for telegrams that begin like a clock telegram and then go wrong; one
    // with a different beginning is "other", even if nothing is wrong with it.
    QTest::newRow("NEU other") << Dialect::Neu << QByteArray("ZLV:HELLO\r\n") << "other" << -1;
    QTest::newRow("NEU the ALT log-on") << Dialect::Neu << LogOn(Dialect::Alt) << "other" << -1;
    QTest::newRow("ALT log-on") << Dialect::Alt << LogOn(Dialect::Alt) << "log-on" << -1;
    // 12 * 3600 + 34 * 60 + 56 = 45296.
    QTest::newRow("ALT clock") << Dialect::Alt << ClockTelegram(Dialect::Alt, "12:34:56") << "clock"
                               << 45296;
    // Length, prefix and time are right, and the 8 bytes behind them are not blanks: that is
    // enough to make the record malformed.
    QTest::newRow("ALT no blanks behind")
        << Dialect::Alt << QByteArray("999112:34:56xxxxxxxx") << "malformed" << -1;
    QTest::newRow("ALT other") << Dialect::Alt << QByteArray(20, '0') << "other" << -1;
}

void MonitorTest::classify() {
    QFETCH(Dialect, dialect);
    QFETCH(QByteArray, telegram);
    QFETCH(QString, kind);
    QFETCH(int, second);
    const TelegramInfo info = Classify(telegram, dialect);
    QCOMPARE(QString(KindName(info.kind)), kind);
    QCOMPARE(info.secondOfDay, second);
}

void MonitorTest::latenessAndSequence_data() {
    // Seconds of the day named by the telegram before and by this one; `received` is in
    // microseconds of the day, `lateness` in milliseconds, and `after` is the step in seconds from
    // the one to the other.
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("named");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<double>("lateness");
    QTest::addColumn<int>("after");
    QTest::newRow("next second") << 36000 << 36001 << Micros(10, 0, 1, 300) << 0.3 << 1;
    // Received 1 ms before the named second began: lateness is negative for an early telegram,
    // while the step is still 1.
    QTest::newRow("early") << 36000 << 36001 << Micros(10, 0, 0, 999000) << -1.0 << 1;
    QTest::newRow("repeated") << 36001 << 36001 << Micros(10, 0, 1, 500000) << 500.0 << 0;
    QTest::newRow("skipped two") << 36000 << 36003 << Micros(10, 0, 3, 1000) << 1.0 << 3;
    // The plain difference is 0 - 86399; taken round midnight, with 86400 added, it is 1.
    QTest::newRow("over midnight") << 86399 << 0 << Micros(0, 0, 0, 1200) << 1.2 << 1;
    // Names 23:59:59 and arrives 1.5 ms after midnight: a whole second and 1.5 ms late, not most
    // of a day early.
    QTest::newRow("late over midnight") << 86398 << 86399 << Micros(0, 0, 0, 1500) << 1001.5 << 1;
    // The other way round: it names midnight and arrives 0.5 ms before it, so the receive time is
    // large and the named second is 0.
    QTest::newRow("early over midnight") << 86399 << 0 << Micros(23, 59, 59, 999500) << -0.5 << 1;
    QTest::newRow("set back an hour") << 39600 << 36001 << Micros(10, 0, 1, 400) << 0.4 << -3599;
    // 86000 is 23:53:20. The plain difference of 85900 counts as 500 s back over midnight (85900 -
    // 86400), not as a leap forward through the day.
    QTest::newRow("set back over midnight") << 100 << 86000 << Micros(23, 53, 20, 0) << 0.0 << -500;
    QTest::newRow("forward an hour") << 36000 << 39601 << Micros(11, 0, 1, 0) << 0.0 << 3601;
}

void MonitorTest::latenessAndSequence() {
    QFETCH(int, previous);
    QFETCH(int, named);
    QFETCH(qint64, received);
    QFETCH(double, lateness);
    QFETCH(int, after);
    QCOMPARE(LatenessMs(named, received), lateness);
    QCOMPARE(SecondsAfter(previous, named), after);
}

// The round brackets matter: they ask for `count` copies of one value, where braces would make a
// list of the two numbers.
QList<qint64> Times(int count, qint64 micros) {
    return QList<qint64>(count, micros);
}

// Percentiles from the histogram against the exact ones of the same values:
// within 1/256 of the true value, and exact below 256 us and at the top.
void MonitorTest::histogramPercentiles_data() {
    // Given out of order in several rows, since telegrams don't arrive sorted by lateness; neither
    // way of computing may rely on the order.
    QTest::addColumn<QList<qint64>>("micros");
    QTest::addColumn<double>("p50");
    QTest::addColumn<double>("p99");
    QTest::addColumn<double>("max");
    QTest::newRow("one telegram") << QList<qint64>{700} << 0.7 << 0.7 << 0.7;
    // Sorted, the nine are -1000, 200, 300, 400, 700, 1000, 1200, 500000 and 1300000. Half of nine
    // rounds up to the 5th, 700 us; 0.99 * 9 = 8.91 rounds up to the 9th, so with so few values
    // p99 is the maximum. The same latenesses arise in onARealConnection(), whose summary shows
    // these figures.
    QTest::newRow("a clock's evening")
        << QList<qint64>{400, 1200, 500000, 1000, 300, -1000, 700, 200, 1300000} << 0.7 << 1300.0
        << 1300.0;
    QList<qint64> upTo200;
    for (qint64 micros = 200; micros >= 1; --micros)
        upTo200 << micros;
    // 200 values: p50 is the 100th and p99 the 198th, with no mean taken between neighbours.
    QTest::newRow("every microsecond up to 0.2 ms") << upTo200 << 0.1 << 0.198 << 0.2;
    // Negative values sort by value and not by size: -5000, -300, -2. The maximum is the one least
    // early, -0.002 ms, and not 0.
    QTest::newRow("all early") << QList<qint64>{-2, -5000, -300} << -0.3 << -0.002 << -0.002;
    QList<qint64> everyMs;
    for (qint64 ms = 1000; ms >= 1; --ms)
        everyMs << ms * 1000 + 7;
    // The 500th and the 990th of a thousand values, far above the range where the histogram is
    // exact, so this row leans on the permitted deviation of 1/256.
    QTest::newRow("every millisecond up to a second") << everyMs << 500.007 << 990.007 << 1000.007;
    // 99 of 100 values are 250 us, so the 99th is still 250 us: a single outlier shows in the
    // maximum and leaves p99 alone.
    QTest::newRow("one stray outlier")
        << Times(99, 250) + QList<qint64>{2000000} << 0.25 << 0.25 << 2000.0;
    // With two outliers the 99th value is the smaller of them, 1500 ms. Together with the row
    // above this pins the rank to exactly 99 of 100.
    QTest::newRow("two in a hundred late")
        << Times(98, 640) + QList<qint64>{1500000, 1600000} << 0.64 << 1500.0 << 1600.0;
    // One microsecond less than half a day, beside the smallest positive value: both ends of the
    // range in one histogram.
    QTest::newRow("half a day late")
        << QList<qint64>{1, 43199999999} << 0.001 << 43199999.999 << 43199999.999;
}

void MonitorTest::histogramPercentiles() {
    QFETCH(QList<qint64>, micros);
    QFETCH(double, p50);
    QFETCH(double, p99);
    QFETCH(double, max);
    LatenessHistogram histogram;
    for (const qint64 value : micros)
        histogram.Add(value);
    // QCOMPARE wants the same type on both sides, hence the qint64 made from the list's size.
    QCOMPARE(histogram.Count(), qint64{micros.size()});
    // The table's figures are the exact ones.
    const std::vector<double> exact = InMs(micros);
    QCOMPARE(Percentile(exact, 0.50), p50);
    QCOMPARE(Percentile(exact, 0.99), p99);
    QCOMPARE(Percentile(exact, 1.00), max);
    // The permitted deviation grows with the value: about 0.003 ms at 0.7 ms, about 5 ms at 1300
    // ms. It is measured against the exact value, whose sign doesn't matter.
    const auto near = [](double histogramMs, double exactMs) {
        return std::abs(histogramMs - exactMs) <= std::abs(exactMs) / 256;
    };
    QVERIFY2(near(histogram.PercentileMs(0.50), p50),
             qPrintable(QString::number(histogram.PercentileMs(0.50), 'f', 3)));
    QVERIFY2(near(histogram.PercentileMs(0.99), p99),
             qPrintable(QString::number(histogram.PercentileMs(0.99), 'f', 3)));
    // The two ends are held to the exact values, without the tolerance: the maximum by either way
    // of asking, and the minimum as percentile 0.
    QCOMPARE(histogram.MaxMs(), max);
    QCOMPARE(histogram.PercentileMs(1.0), max);
    QCOMPARE(histogram.PercentileMs(0.0), Percentile(exact, 0.0));
    if (std::abs(p50) < 0.256) // a bucket of its own for each value
        QCOMPARE(histogram.PercentileMs(0.50), p50);
}

void MonitorTest::onARealConnection_data() {
    QTest::addColumn<Dialect>("dialect");
    QTest::newRow("NEU") << Dialect::Neu;
    QTest::newRow("ALT") << Dialect::Alt;
}

// A clock's evening as the monitor sees it through a real socket: midnight,
// a repeat, a skip, a clock set back, an early telegram, garbage, and a
// reconnect. The receive times are the test's.
void MonitorTest::onARealConnection() {
    QFETCH(Dialect, dialect);
    Monitor::Options options = OnLoopback();
    options.dialect = dialect;
    // Counts clock telegrams: the log-on sent first is not one of the six, the repeated second is.
    options.count = 6;
    qint64 now = 0;
    PrintingMonitor monitor(options, [&] { return now; });
    const QStringList& lines = monitor.lines;
    // A counter and not a flag, so that a second call would show. It is looked at again at the
    // end, when nine clock telegrams have come and it must still be 1.
    int countReached = 0;
    monitor.onCountReached = [&] { ++countReached; };
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QTcpSocket clock;
    QVERIFY(ConnectClock(clock, monitor));
    QTRY_COMPARE(monitor.Totals().connections, 1);
    int telegrams = 0;
    // `now` is set before the bytes are written, because the monitor stamps them when it reads
    // them, which happens in the wait below. That wait must end before the next call, or this
    // telegram would be given the time of the next. It counts all telegrams, the log-on too, and
    // gives false when its time runs out.
    const auto send = [&](qint64 at, const QByteArray& bytes) {
        now = at;
        clock.write(bytes);
        ++telegrams;
        return QTest::qWaitFor([&] { return monitor.Totals().telegrams == telegrams; });
    };
    // What the seven steps stand for: the log-on, a normal second, the change of day, the same
    // second again, a skip of 00:00:01, a clock set back by an hour less one second (from 00:00:02
    // to 23:00:03, over midnight), and a telegram 1 ms early.
    QVERIFY(send(Micros(23, 59, 58, 800000), LogOn(dialect)));
    QVERIFY(send(Micros(23, 59, 59, 400), ClockTelegram(dialect, "23:59:59")));
    QVERIFY(send(Micros(0, 0, 0, 1200), ClockTelegram(dialect, "00:00:00")));
    QVERIFY(send(Micros(0, 0, 0, 500000), ClockTelegram(dialect, "00:00:00")));
    QVERIFY(send(Micros(0, 0, 2, 1000), ClockTelegram(dialect, "00:00:02")));
    QVERIFY(send(Micros(23, 0, 3, 300), ClockTelegram(dialect, "23:00:03")));
    // Five clock telegrams so far. The callback has to come with the sixth, neither before it nor
    // once more after it.
    QCOMPARE(countReached, 0);
    QVERIFY(send(Micros(23, 0, 3, 999000), ClockTelegram(dialect, "23:00:04")));
    QCOMPARE(countReached, 1);

    // Bytes are shown escaped, so CR LF takes four characters and the NEU log-on 14; the ALT one
    // is shown as it is, 20 characters with its blanks. Both are then filled up to the column's
    // 24.
    const QString logOnShown =
        dialect == Dialect::Alt ? "009201UHR           " : "ID:UHR,Uhr\\r\\n";
    // The lines are counted from the end, one for each telegram sent. A further line printed
    // between two telegrams would move all these indexes.
    QCOMPARE(lines[lines.size() - 7], "23:59:58.800  " + logOnShown.leftJustified(24) + " log-on");
    QVERIFY2(lines.last().endsWith("-1.00 ms EARLY"), qPrintable(lines.last()));
    QVERIFY2(lines[lines.size() - 2].endsWith("0.30 ms SET BACK 3599 s"),
             qPrintable(lines[lines.size() - 2]));
    QVERIFY(lines[lines.size() - 3].endsWith("1.00 ms SKIPPED 1"));
    QVERIFY(lines[lines.size() - 4].endsWith("500.00 ms REPEATED"));
    // Received at 1200 us after midnight: the time of day shows whole milliseconds, .001, while
    // the lateness keeps two places, 1.20 ms.
    QVERIFY(lines[lines.size() - 5].startsWith("00:00:00.001"));
    QVERIFY(lines[lines.size() - 5].endsWith("clock          1.20 ms"));
    QVERIFY(lines[lines.size() - 6].endsWith("clock          0.40 ms"));

    // Garbage from the clock side: counted and shown, never trusted.
    QByteArray garbage(64 * 1024, '\0');
    // A fixed seed gives the same bytes on each run. The exact counts of clock telegrams below
    // depend on that, since other bytes could in principle form one.
    QRandomGenerator generator(4711);
    for (char& byte : garbage)
        byte = static_cast<char>(generator.bounded(256));
    now = Micros(23, 0, 5);
    clock.write(garbage);
    // Brings the framer back to a telegram's start. 65536 bytes leave 16 in the last ALT record,
    // so 4 blanks complete it; for NEU a line end closes the open line. Otherwise the clock
    // telegram below would be read as the tail of the garbage.
    clock.write(dialect == Dialect::Alt ? QByteArray(20 - garbage.size() % 20, ' ')
                                        : QByteArray("\r\n"));
    // One bad telegram is enough to go on. The time set next may therefore already apply to some
    // of the garbage, which does no harm, as none of those lines is compared.
    QTRY_VERIFY(monitor.Totals().malformed + monitor.Totals().other > 0);
    now = Micros(23, 0, 6, 700);
    clock.write(ClockTelegram(dialect, "23:00:06"));
    QTRY_COMPARE(monitor.Totals().clockTelegrams, 7);
    // The last valid second was 23:00:04, so exactly one is missing: the garbage in between
    // neither broke off the run of seconds nor added to it.
    QCOMPARE(lines.last(), TimeOfDayText(Micros(23, 0, 6, 700)) + "  " +
                               Escaped(ClockTelegram(dialect, "23:00:06")).leftJustified(24) +
                               " clock          0.70 ms SKIPPED 1");

    // The clock comes back on a new connection after the old one ended.
    clock.disconnectFromHost();
    // `now` has not moved since the last telegram, so the end of the connection bears the same
    // time.
    QTRY_VERIFY(lines.contains(TimeOfDayText(Micros(23, 0, 6, 700)) + "  clock disconnected"));
    QTcpSocket again;
    QVERIFY(ConnectClock(again, monitor));
    QTRY_COMPARE(monitor.Totals().connections, 2);
    QTRY_COMPARE(clock.state(), QAbstractSocket::UnconnectedState);
    now = Micros(23, 0, 9, 200);
    // Sent without a log-on: a clock telegram counts without one, and the total of log-ons stays
    // at 1 below.
    again.write(ClockTelegram(dialect, "23:00:09"));
    QTRY_COMPARE(monitor.Totals().clockTelegrams, 8);
    // A new connection starts a new run of seconds: no skip is counted.
    QVERIFY(lines.last().endsWith("clock          0.20 ms"));
    // More than a second after its second began: a stale time on the bus.
    now = Micros(23, 0, 11, 300000);
    // Follows directly on 23:00:09, so nothing is skipped; at 23:00:11.300 it is 1300 ms late, and
    // LATE is the one remark on its line.
    again.write(ClockTelegram(dialect, "23:00:10"));
    QTRY_COMPARE(monitor.Totals().clockTelegrams, 9);
    QVERIFY2(lines.last().endsWith("1300.00 ms LATE"), qPrintable(lines.last()));

    const Monitor::Summary& totals = monitor.Totals();
    QCOMPARE(totals.logOns, 1);
    QCOMPARE(totals.early, 1);
    // The repeated telegram, 500 ms after its second began, is not among the late ones; the one
    // with 1300 ms is.
    QCOMPARE(totals.late, 1);
    QCOMPARE(totals.repeated, 1);
    // 00:00:01 on the first day and 23:00:05 after the garbage. The step back and the new
    // connection add nothing.
    QCOMPARE(totals.skippedSeconds, 2);
    QCOMPARE(totals.setBack, 1);
    QCOMPARE(countReached, 1);
    const QString summary = monitor.SummaryText();
    QVERIFY(summary.contains("9 clock"));
    QVERIFY(summary.contains("2 connections, 1 reconnect\n"));
    // Nine latenesses in ms: 0.4, 1.2, 500, 1.0, 0.3, -1.0, 0.7, 0.2 and 1300. The 5th in order is
    // 0.70, and for p99 the rank rounds up to the 9th.
    QVERIFY2(summary.contains("p50 0.70 ms, p99 1300.00 ms, max 1300.00 ms"), qPrintable(summary));
    QVERIFY2(summary.contains("early 1, late 1, skipped 2 s"), qPrintable(summary));
}

// One clock at a time: a second connection while the first still sends is
// closed at once and printed, and the first keeps flowing; one that has
// been silent too long gives way to the next.
void MonitorTest::secondConnectionWhileOneIsThere_data() {
    QTest::addColumn<int>("silentAfterMs");
    QTest::addColumn<bool>("refused");
    // Longer than any pause of this test, however loaded the machine.
    QTest::newRow("the first still sends: refused") << 600000 << true;
    // With 0 any silence at all is too long, so the first gives way as soon as the second arrives,
    // and the test has no waiting to do.
    QTest::newRow("the first silent too long: gives way") << 0 << false;
}

void MonitorTest::secondConnectionWhileOneIsThere() {
    QFETCH(int, silentAfterMs);
    QFETCH(bool, refused);
    Monitor::Options options = OnLoopback();
    options.silentAfterMs = silentAfterMs;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QTcpSocket first;
    QVERIFY(ConnectClock(first, monitor));
    first.write(LogOn(Dialect::Neu) + ClockTelegram(Dialect::Neu, "10:00:00"));
    // The first must have been taken for a clock before the second comes, or the case would test
    // two fresh connections instead.
    QTRY_COMPARE(monitor.Totals().clockTelegrams, 1);
    // Read while connected: a socket that has been closed gives 0 for its local port.
    const QString firstFrom = "127.0.0.1:" + QString::number(first.localPort());

    QTcpSocket second;
    QVERIFY(ConnectClock(second, monitor));
    // Taken right after connecting, before a wait lets the monitor run and close this socket.
    const QString secondFrom = "127.0.0.1:" + QString::number(second.localPort());
    if (refused) {
        // The system has accepted the connection; being refused shows in the monitor closing it
        // again.
        QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(lines.contains("refused a connection from " + secondFrom + ": the clock from " +
                                firstFrom + " is connected"),
                 qPrintable(lines.join('\n')));
        first.write(ClockTelegram(Dialect::Neu, "10:00:01"));
        QTRY_COMPARE(monitor.Totals().clockTelegrams, 2);
        QVERIFY(lines.last().contains("UHR:10:00:01"));
        QCOMPARE(first.state(), QAbstractSocket::ConnectedState);
        // A refused connection is counted under `refused` alone, so the summary's reconnects are
        // not raised by it either.
        QCOMPARE(monitor.Totals().connections, 1);
        QCOMPARE(monitor.Totals().refused, 1);
        QVERIFY2(monitor.SummaryText().contains(", 1 connection, 0 reconnects, 1 refused\n"),
                 qPrintable(monitor.SummaryText()));
    } else {
        QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
        // A pattern and not a plain text, because the length of the silence is measured and
        // differs from run to run.
        const QRegularExpression gaveWay("^the connection from " + firstFrom +
                                         " brought nothing for [0-9.]+ s: closed for the one "
                                         "from " +
                                         secondFrom + "$");
        QVERIFY2(!lines.filter(gaveWay).isEmpty(), qPrintable(lines.join('\n')));
        second.write(ClockTelegram(Dialect::Neu, "10:00:05"));
        QTRY_COMPARE(monitor.Totals().clockTelegrams, 2);
        QCOMPARE(monitor.Totals().connections, 2);
        QCOMPARE(monitor.Totals().refused, 0);
    }
}

void MonitorTest::answersOnlyProbes() {
    Monitor::Options options = OnLoopback();
    options.announce = true;
    // The system picks this port too; the clocks ask DiscoveryPort() for it.
    options.discoveryPort = 0;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QUdpSocket clock;
    QVERIFY(clock.bind(QHostAddress::LocalHost, 0));
    // Without the question mark, in small letters, right, and far too long: the probe has to match
    // exactly. The right one is not the last, so the monitor must go on after it.
    for (const QByteArray& datagram : {QByteArray("ZNSERVER"), QByteArray("znserver?"),
                                       QByteArray("ZNSERVER?"), QByteArray(3000, '?')})
        clock.writeDatagram(datagram, QHostAddress::LocalHost, monitor.DiscoveryPort());
    QTRY_VERIFY(clock.hasPendingDatagrams());
    // The answer carries the TCP port that was really opened, not the 0 in the options.
    QCOMPARE(clock.receiveDatagram().data(),
             "ZNSERVERPORT:" + QByteArray::number(monitor.Port()) + "\r\n");
    // All three must have been dealt with before the next line can mean anything: a reply to the
    // last datagram could otherwise still be on its way to being sent.
    QTRY_COMPARE(lines.filter("ignored a datagram").size(), 3);
    QVERIFY(!clock.hasPendingDatagrams());
}

using Probes = QList<QPair<QString, qint64>>; // sender, at ms

// "y" for each probe answered, "n" for each not.
void MonitorTest::replyThrottle_data() {
    QTest::addColumn<Probes>("probes");
    QTest::addColumn<QString>("answered");
    QTest::newRow("a clock, once a second") << Probes{{"a", 0}, {"a", 1000}, {"a", 2000}} << "yyy";
    // 250 ms count from the last answer and not from the last probe: the refused ones at 100 and
    // 249 don't put off the answer at 250, and 300 is again too soon after it.
    QTest::newRow("one sender, fast")
        << Probes{{"a", 0}, {"a", 100}, {"a", 249}, {"a", 250}, {"a", 300}, {"a", 500}} << "ynnyny";
    // The sender is named with its port, so two clocks on one host don't use up each other's turn.
    QTest::newRow("two clocks on one host, at the same moment")
        << Probes{{"a:1", 0}, {"a:2", 0}, {"a:1", 10}, {"a:2", 10}} << "yynn";
    // Fifty answers are there at the start, so the last ten of sixty get none. One comes back each
    // 20 ms (1000 / 50): at 20 ms "late" takes it and "later" goes without. At 1000 ms there is
    // plenty again, both for "0", answered a second before, and for "59", which was refused then.
    Probes many;
    for (int sender = 0; sender < 60; ++sender)
        many << qMakePair(QString::number(sender), qint64{0});
    many << qMakePair(QString("late"), qint64{20}) << qMakePair(QString("later"), qint64{20})
         << qMakePair(QString("0"), qint64{1000}) << qMakePair(QString("59"), qint64{1000});
    QTest::newRow("many senders at once: fifty a second in all")
        << many << QString(50, 'y') + QString(10, 'n') + "ynyy";
}

void MonitorTest::replyThrottle() {
    QFETCH(Probes, probes);
    QFETCH(QString, answered);
    // One throttle for the whole row: both limits depend on what was allowed before, so the probes
    // must be given in order of time.
    ReplyThrottle throttle;
    QString got;
    for (const auto& [sender, atMs] : probes)
        got += throttle.Allow(sender, atMs) ? 'y' : 'n';
    QCOMPARE(got, answered);
}

// "p" for each line printed, "c" for each counted; then the count taken.
void MonitorTest::lineBudget_data() {
    QTest::addColumn<QList<qint64>>("seenAtMs");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("counted");
    QTest::newRow("once a second: every one")
        << QList<qint64>{0, 1000, 2000, 3000, 4000, 5000, 6000} << "ppppppp" << 0;
    // Five are printed and the next two counted. At 500 ms half a line has come back, which is not
    // enough; at 1000 ms it is a whole one, spent at once, so 1001 is counted again: 2 + 1 + 1 =
    // 4.
    QTest::newRow("a flood: the first five, then one a second")
        << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 500, 1000, 1001} << "pppppcccpc" << 4;
    // A minute would bring back sixty lines, but the store holds five at most, so the sixth after
    // the pause is counted like the sixth before it.
    QTest::newRow("a pause fills it again, up to five")
        << QList<qint64>{0, 0, 0, 0, 0, 0, 60000, 60000, 60000, 60000, 60000, 60000}
        << "pppppcpppppc" << 2;
}

void MonitorTest::lineBudget() {
    QFETCH(QList<qint64>, seenAtMs);
    QFETCH(QString, printed);
    QFETCH(int, counted);
    // Five lines in store, and one more for each 1000 ms.
    LineBudget budget(5, 1000);
    QString got;
    for (const qint64 atMs : seenAtMs)
        got += budget.Take(atMs) ? 'p' : 'c';
    QCOMPARE(got, printed);
    QCOMPARE(budget.TakeCounted(), counted);
    // Taking the count also sets it back to zero, so no datagram is reported in two count lines.
    QCOMPARE(budget.TakeCounted(), 0);
}

// A flood of datagrams, sent in bounded bursts, each burst taken in before
// the next: every datagram is printed or counted, the lines printed one by
// one are a few, each sender gets an answer each 250 ms at most and all of
// them fifty a second at most. The bounds grow with the time the flood took,
// however slow the machine.
void MonitorTest::floodsAreBoundedAndCounted_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("each");
    QTest::addColumn<QString>("printed"); // how a line printed one by one begins
    QTest::addColumn<QString>("counted"); // what a count line counts
    // The bytes of a terminal's escape sequence, four in all. A line of its own names only the
    // length of such a datagram.
    QTest::newRow("junk from one sender")
        << QByteArray("\x1b[2J") << 1 << 1000 << "ignored a datagram of 4 bytes from "
        << "datagrams ignored";
    QTest::newRow("probes from one sender") << QByteArray("ZNSERVER?") << 1 << 1000 << "probe from "
                                            << "probes not answered";
    // No sender comes twice, so the limit for a single sender plays no part and the one for all of
    // them together has to hold. The counted text is left short, as count lines may tell of
    // answered or unanswered probes here.
    QTest::newRow("one probe each from 200 senders")
        << QByteArray("ZNSERVER?") << 200 << 1 << "probe from "
        << "probes";
}

void MonitorTest::floodsAreBoundedAndCounted() {
    QFETCH(QByteArray, datagram);
    QFETCH(int, senders);
    QFETCH(int, each);
    QFETCH(QString, printed);
    QFETCH(QString, counted);
    Monitor::Options options = OnLoopback();
    options.announce = true;
    options.discoveryPort = 0;
    // Shortens the time until the counts are printed, which the wait for `accounted` below depends
    // on.
    options.countEveryMs = 100;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));
    // Behind pointers, since a socket object can be neither copied nor moved when the vector
    // grows. They live to the end of the case, because the replies are read from them.
    std::vector<std::unique_ptr<QUdpSocket>> clocks;
    for (int i = 0; i < senders; ++i) {
        clocks.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(clocks.back()->bind(QHostAddress::LocalHost, 0));
    }
    // Each datagram ends in one of these three counts, so their sum tells how many the monitor has
    // read.
    const auto taken = [&] {
        const Monitor::Summary& totals = monitor.Totals();
        return totals.ignored + totals.answered + totals.unanswered;
    };
    constexpr int kBurst = 50; // well within a socket's receive buffer
    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    for (int round = 0; round < each; ++round) {
        for (const auto& clock : clocks) {
            clock->writeDatagram(datagram, QHostAddress::LocalHost, monitor.DiscoveryPort());
            // The wait also gives the monitor its turn to read. Sending on without it could
            // overrun the receive buffer, and a datagram lost there would never be counted, so the
            // sums below could not come out.
            if (++sent % kBurst == 0)
                QTRY_COMPARE(taken(), sent);
        }
    }
    QTRY_COMPARE(taken(), sent);
    // Taken after the last datagram was read, so that it covers the whole time in which the
    // monitor could answer or print.
    const qint64 tookMs = flood.elapsed();
    qInfo("%d datagrams in %lld ms", sent, tookMs);

    // Every one is printed or counted, once the counts are printed.
    const QRegularExpression countLine("^(\\d+) more (.+) in the last [0-9.]+ s, not printed "
                                       "one by one$");
    // Adds the lines printed singly to the numbers named in the count lines. Evaluated afresh on
    // each try, since more count lines come while it waits.
    const auto accounted = [&] {
        qsizetype total =
            lines.filter(QRegularExpression("^(ignored a datagram|probe from)")).size();
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = countLine.match(line);
            if (match.hasMatch())
                total += match.captured(1).toInt();
        }
        return total;
    };
    QTRY_COMPARE(accounted(), qsizetype{sent});
    QVERIFY2(!lines.filter(QRegularExpression("^\\d+ more " + counted)).isEmpty(),
             qPrintable(lines.join('\n')));
    // A few lines at once and one a second at most, for the answered
    // probes and for those not answered each.
    const qsizetype oneByOne = lines.filter(QRegularExpression("^" + printed)).size();
    // Twice, because two kinds of line may each have a budget: 5 at once, one for each full
    // second, and one for the second begun. A flood of 400 ms may print 2 * (5 + 0 + 1) = 12, one
    // of 2500 ms 16.
    QVERIFY2(oneByOne <= 2 * (5 + tookMs / 1000 + 1), qPrintable(QString::number(oneByOne)));

    int replies = 0;
    for (const auto& clock : clocks) {
        int toThisOne = 0;
        while (clock->hasPendingDatagrams()) {
            QCOMPARE(clock->receiveDatagram().data(),
                     "ZNSERVERPORT:" + QByteArray::number(monitor.Port()) + "\r\n");
            ++toThisOne;
        }
        // One answer at once and one more for each full 250 ms: at most 3 in a flood of 600 ms.
        QVERIFY2(toThisOne <= 1 + tookMs / ReplyThrottle::kPerSenderMs,
                 qPrintable(QString::number(toThisOne)));
        replies += toThisOne;
    }
    const Monitor::Summary& totals = monitor.Totals();
    // Not an equality: a reply is itself a datagram and may be lost, so fewer can arrive than were
    // sent.
    QVERIFY(replies <= totals.answered);
    // The fifty in store at the start, and fifty for each second after: 70 at most for a flood of
    // 400 ms.
    QVERIFY2(totals.answered <= ReplyThrottle::kPerSecond * (1 + tookMs / 1000.0),
             qPrintable(QString::number(totals.answered)));
    // Both outcomes must occur. The first probe finds the throttle unused; with a thousand from
    // one sender, or 200 senders at once, some must go without an answer.
    if (datagram == "ZNSERVER?") {
        QVERIFY(totals.answered >= 1);
        QVERIFY(totals.unanswered >= 1);
        QVERIFY2(monitor.SummaryText().contains(
                     QString(", %1 probes not answered\n").arg(totals.unanswered)),
                 qPrintable(monitor.SummaryText()));
    } else {
        // What is not a probe is never answered, so all of it lands in the one count.
        QCOMPARE(totals.ignored, sent);
        QVERIFY2(monitor.SummaryText().contains(QString(", %1 datagrams ignored\n").arg(sent)),
                 qPrintable(monitor.SummaryText()));
    }
}

// A connection that brings no clock telegram soon after its accept is
// closed with a line, whatever else it sent, and the next one is served.
void MonitorTest::connectionWithoutClockTelegramGivesWay_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a log-on alone") << LogOn(Dialect::Neu);
    // It begins like a clock telegram, but hour 25 makes it malformed, and that doesn't keep the
    // connection.
    QTest::newRow("a malformed clock telegram") << QByteArray("UHR:25:00:00\r\n");
    QTest::newRow("the other dialect's clock telegram") << ClockTelegram(Dialect::Alt, "10:00:00");
    // A byte that never completes a telegram: the limit has to run from the accept, without
    // waiting for a telegram to judge.
    QTest::newRow("a byte without a line end") << QByteArray("x");
}

void MonitorTest::connectionWithoutClockTelegramGivesWay() {
    QFETCH(QByteArray, sent);
    Monitor::Options options = OnLoopback();
    // Short enough for the test to wait for; it is also the "0.3 s" in the line expected below.
    options.firstClockWithinMs = 300;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QTcpSocket holder;
    QVERIFY(ConnectClock(holder, monitor));
    // Kept now, because the socket forgets its port once the monitor has closed it.
    const quint16 holderPort = holder.localPort();
    holder.write(sent);
    QTRY_COMPARE(holder.state(), QAbstractSocket::UnconnectedState);
    const QRegularExpression closed(
        "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  the connection from 127\\.0\\.0\\.1:" +
        QString::number(holderPort) + " brought no clock telegram within 0\\.3 s: closed$");
    // Exactly one line tells of the end; the usual "clock disconnected" must not come on top of
    // it.
    QCOMPARE(lines.filter(closed).size(), 1);
    QVERIFY(lines.filter("clock disconnected").isEmpty());

    QTcpSocket clock;
    QVERIFY(ConnectClock(clock, monitor));
    clock.write(LogOn(Dialect::Neu) + ClockTelegram(Dialect::Neu, "10:00:00"));
    QTRY_COMPARE(monitor.Totals().clockTelegrams, 1);
    QCOMPARE(clock.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(monitor.Totals().connections, 2);
    QCOMPARE(monitor.Totals().refused, 0);
    // The closed connection is one of the two under `connections` and has a count of its own; it
    // is not a refusal, since it was accepted and given its time.
    QCOMPARE(monitor.Totals().withoutClock, 1);
    QVERIFY2(monitor.SummaryText().contains(", 1 closed without a clock telegram\n"),
             qPrintable(monitor.SummaryText()));
}

// A clock in the other mode sends nothing this dialect can read: the
// monitor says which mode its bytes fit, once, and in the summary.
void MonitorTest::hintsAtTheOtherDialect_data() {
    QTest::addColumn<Dialect>("listening");
    QTest::addColumn<Dialect>("sending");
    QTest::addColumn<QString>("hint");
    // ALT records have no CR LF, so the NEU framer never completes a telegram from them. The hint
    // therefore has to come from the bytes themselves and can't wait for a telegram of kind
    // "other".
    QTest::newRow("ALT clock, NEU monitor")
        << Dialect::Neu << Dialect::Alt << "the clock's bytes fit the ALT dialect: try --mode alt";
    // Here telegrams do come out, but wrong ones: 12 + 14 + 14 = 40 bytes are cut into two records
    // of 20, across the line ends.
    QTest::newRow("NEU clock, ALT monitor") << Dialect::Alt << Dialect::Neu
                                            << "the clock's bytes fit the NEU/UDP dialect: try "
                                               "--mode neu";
}

void MonitorTest::hintsAtTheOtherDialect() {
    QFETCH(Dialect, listening);
    QFETCH(Dialect, sending);
    QFETCH(QString, hint);
    Monitor::Options options = OnLoopback();
    options.dialect = listening;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));
    QTcpSocket clock;
    QVERIFY(ConnectClock(clock, monitor));
    // In pieces, as they come: the hint is given once for the connection.
    clock.write(LogOn(sending));
    // Sends the log-on off by itself before the rest is written, so that the monitor can meet the
    // bytes in more than one read.
    QVERIFY(clock.waitForBytesWritten());
    clock.write(ClockTelegram(sending, "12:00:00") + ClockTelegram(sending, "12:00:01"));
    QTRY_VERIFY(lines.contains(hint));
    // Counted after more than one telegram has been sent, as a hint for each read or each telegram
    // would show here.
    QCOMPARE(lines.filter("fit the").size(), 1);
    const QString summary = monitor.SummaryText();
    // The summary gives the hint in the place where the figures on lateness would stand, since
    // there are none.
    QVERIFY2(summary.contains(", 1 connection, 0 reconnects\nno clock telegram arrived; " + hint),
             qPrintable(summary));
}

// The programs as a newcomer runs them: the monitor answers, the clock in its
// default mode finds it, logs on and sends; the monitor stops after two clock
// telegrams with its summary.
void MonitorTest::programShowsDiscoveryLogOnAndTelegrams() {
    ScratchDirectory scratch; // no configuration: the default mode
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, {"--announce", "--port", "0", "--count", "2"});
    // The clock is started only when the monitor is ready to answer, so that its first probe
    // doesn't go unheard.
    QTRY_VERIFY(monitor.output.contains("answering probes"));
    ProgramUnderTest clock(VELMORA_PROGRAM, {}, scratch.Path("."));

    // The monitor ends by itself through --count 2; the time has to cover the clock's start, its
    // probe, the log-on and two seconds that begin.
    QVERIFY(monitor.Finished(8000));
    QCOMPARE(monitor.process.exitCode(), 0);
    const QString output = QString::fromLatin1(monitor.output);
    QVERIFY2(output.contains("probe from 127.0.0.1:"), qPrintable(output));
    QVERIFY(output.contains("clock connected from 127.0.0.1:"));
    QVERIFY(output.contains("ID:UHR,Uhr\\r\\n           log-on"));
    // --count 2 stops at the second clock telegram, while the total of 3 includes the log-on.
    QVERIFY(output.contains("summary: 3 telegrams (1 log-on, 2 clock, 0 malformed, 0 other)"));
    QVERIFY(output.contains("early 0, late 0, skipped 0 s, repeated 0, set back 0, malformed 0"));
}

void MonitorTest::programPrintsSummaryOnTerminate() {
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, {"--port", "0", "--mode", "alt"});
    // The signal must find a program that is already listening, not one still starting up.
    QTRY_VERIFY(monitor.output.contains("listening"));
    kill(static_cast<pid_t>(monitor.process.processId()), SIGTERM);
    QVERIFY(monitor.Finished(5000));
    // An ordinary exit: the signal has to be handled, since a process that it killed would print
    // no summary.
    QCOMPARE(monitor.process.exitCode(), 0);
    QVERIFY(monitor.output.contains("\nsummary: 0 telegrams"));
    // No figures made up from nothing.
    QVERIFY(monitor.output.contains("\nno clock telegram arrived"));
    // A percentile or maximum of no values at all must not appear as zero, which would read like a
    // perfect clock.
    QVERIFY(!monitor.output.contains("0.00 ms"));
}

void MonitorTest::programExitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("printed"); // on standard error for 2, else standard output
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--mode <mode>";
    // The version is a string literal from the build and joins its neighbours at compile time; the
    // line end behind it makes sure that nothing follows the version.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << "zlvbus-monitor " VELMORA_VERSION "\n";
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate"} << 2 << "Unknown option 'frobnicate'. See --help.";
    QTest::newRow("port out of range")
        << QStringList{"--port", "70000"} << 2 << "--port wants a number from 0 to 65535";
    QTest::newRow("unknown dialect")
        << QStringList{"--mode", "xml"} << 2 << "--mode wants neu, udp or alt";
}

void MonitorTest::programExitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, printed);
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, arguments);
    QVERIFY(monitor.Finished(5000));
    QCOMPARE(monitor.process.exitCode(), exitCode);
    // Errors go to standard error, so a script reading standard output doesn't take them for
    // results.
    const QByteArray shown = exitCode == 0 ? monitor.output : monitor.errors;
    QVERIFY2(shown.contains(printed.toUtf8()), shown.constData());
}

// What an error repeats of the command line is escaped as the clock's log
// escapes it, and cut where it is long: the whole of standard error.
void MonitorTest::argumentsAreEchoedEscaped_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    // The first 200 characters are kept, and the rest is given as a number: 10000 - 200 = 9800.
    const QByteArray cut = QByteArray(200, 'x') + " ... (9800 more characters cut)";
    QTest::newRow("--port with ESC")
        << QStringList{"--port", "7\x1b[31m0"}
        << QByteArray("zlvbus-monitor: --port wants a number from 0 to 65535, not '7\\x1b[31m0'\n");
    QTest::newRow("--mode with CR LF")
        << QStringList{"--mode", "neu\r\nforged"}
        << QByteArray("zlvbus-monitor: --mode wants neu, udp or alt, not 'neu\\r\\nforged'\n");
    // One character, U+009B, which some terminals take for the start of a control sequence just as
    // they do ESC and a bracket. It lies above ASCII, so an escape that covers only the low
    // controls would miss it.
    QTest::newRow("--listen with a C1 control")
        << QStringList{"--listen", QString("\u009b2J")}
        << QByteArray("zlvbus-monitor: --listen wants an IP address, not '\\u009b2J'\n");
    QTest::newRow("--count of 10,000 characters")
        << QStringList{"--count", QString(10000, 'x')}
        << "zlvbus-monitor: --count wants a number of at least 1, not '" + cut + "'\n";
    QTest::newRow("unknown option with ESC")
        << QStringList{"--\x1b]0;owned\x07"}
        << QByteArray("zlvbus-monitor: Unknown option '\\x1b]0;owned\\x07'. See --help.\n");
    // The limit holds for the whole list once it is escaped: "a\tb, " takes 6 characters in that
    // form, so 194 of the long name fit into the 200, and 10000 - 194 = 9806 are cut.
    QTest::newRow("unknown options, one of 10,000 characters")
        << QStringList{"--a\tb", "--" + QString(10000, 'x')}
        << "zlvbus-monitor: Unknown options: a\\tb, " + QByteArray(194, 'x') +
               " ... (9806 more characters cut). See --help.\n";
    QTest::newRow("argument of 10,000 characters")
        << QStringList{QString(10000, 'x')}
        << "zlvbus-monitor: Unexpected argument '" + cut + "'. See --help.\n";
}

void MonitorTest::argumentsAreEchoedEscaped() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, arguments);
    QVERIFY(monitor.Finished(5000));
    QCOMPARE(monitor.process.exitCode(), 2);
    // Compared as a whole, so a second copy of the argument in its raw form anywhere on standard
    // error would fail the case.
    QCOMPARE(monitor.errors, said);
}

// The dialect of mode UDP is the one of mode NEU.
void MonitorTest::udpModeReadsLines() {
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, {"--port", "0", "--listen", "127.0.0.1",
                                                      "--mode", "udp", "--count", "1"});
    QTRY_VERIFY(monitor.output.contains("listening"));
    // The program ends the line with address and port, so the digits after the last colon are the
    // port the system chose.
    const QByteArray listening = monitor.output.mid(monitor.output.lastIndexOf(':') + 1).trimmed();
    QTcpSocket clock;
    clock.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listening.toUInt()));
    QVERIFY(clock.waitForConnected());
    clock.write("ID:UHR,Uhr\r\nUHR:10:00:00\r\n");
    QVERIFY(clock.waitForBytesWritten());
    // With --count 1 the first clock telegram ends the program; the log-on before it does not.
    QVERIFY(monitor.Finished(5000));
    QVERIFY2(monitor.output.contains("summary: 2 telegrams (1 log-on, 1 clock"),
             monitor.output.constData());
}

// Loopback unless told: by default no other host can connect, and the
// program says where it listens.
void MonitorTest::listensOnLoopbackUnlessTold_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("listening");
    QTest::addColumn<bool>("fromHere"); // to 127.0.0.1
    QTest::addColumn<bool>("fromFar");  // from another host, to this one's card
    QTest::newRow("by default: this machine only") << QStringList{} << "127.0.0.1" << true << false;
    QTest::newRow("every address when told")
        << QStringList{"--listen", "0.0.0.0"} << "0.0.0.0" << true << true;
    QTest::newRow("one card when told")
        << QStringList{"-l", SecondHost::kHereAddress} << SecondHost::kHereAddress << false << true;
}

void MonitorTest::listensOnLoopbackUnlessTold() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, listening);
    QFETCH(bool, fromHere);
    QFETCH(bool, fromFar);
    // The default of the class itself, beside that of the program's command line, which the rows
    // test.
    QCOMPARE(Monitor::Options().address, QHostAddress(QHostAddress::LocalHost));
    std::unique_ptr<SecondHost> far;
    const QString created = MakeFarHost(far);
    QVERIFY2(created.isEmpty(), qPrintable(created));

    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, QStringList{"--port", "0"} + arguments);
    // The address is escaped, as its dots would otherwise match any character. The line end
    // belongs to the pattern, so that a line read only in part can't give a port with digits
    // missing.
    const QRegularExpression line("listening for the clock on " +
                                  QRegularExpression::escape(listening) + ":(\\d+)\n");
    QTRY_VERIFY2(line.match(QString::fromLatin1(monitor.output)).hasMatch(),
                 monitor.output.constData());
    const auto port =
        static_cast<quint16>(line.match(QString::fromLatin1(monitor.output)).captured(1).toUInt());
    // Loopback is tried from this host and the card's address from the far one, so each listening
    // address is tested from both sides.
    QCOMPARE(Connects(nullptr, QHostAddress::LocalHost, port), fromHere);
    QCOMPARE(Connects(far.get(), QHostAddress(SecondHost::kHereAddress), port), fromFar);
}

// A clock connects to the address the answer to its probe comes from: the
// answer comes from the address listened on, and a monitor on loopback
// answers only the probes of this machine, whose clocks can reach it.
void MonitorTest::answersProbesFromWhereItCanBeReached_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("fromFar");
    QTest::addColumn<QString>("prober");       // its address
    QTest::addColumn<QString>("answeredFrom"); // empty: not answered
    // The prober has the card's address but is on this machine, and can therefore reach loopback.
    // What decides is whether the host is this one, not whether the sender's address is a loopback
    // one.
    QTest::newRow("loopback, a probe through this machine's card")
        << "127.0.0.1" << false << SecondHost::kHereAddress << "127.0.0.1";
    QTest::newRow("loopback, a probe from another host")
        << "127.0.0.1" << true << SecondHost::kThereAddress << "";
    QTest::newRow("every address, a probe from another host")
        << "0.0.0.0" << true << SecondHost::kThereAddress << SecondHost::kHereAddress;
    QTest::newRow("one card, a probe from loopback")
        << SecondHost::kHereAddress << false << "127.0.0.1" << SecondHost::kHereAddress;
}

void MonitorTest::answersProbesFromWhereItCanBeReached() {
    QFETCH(QString, listen);
    QFETCH(bool, fromFar);
    QFETCH(QString, prober);
    QFETCH(QString, answeredFrom);
    std::unique_ptr<SecondHost> far;
    const QString created = MakeFarHost(far);
    QVERIFY2(created.isEmpty(), qPrintable(created));
    Monitor::Options options;
    options.address = QHostAddress(listen);
    options.port = 0;
    options.announce = true;
    options.discoveryPort = 0;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QUdpSocket clock;
    bool bound = false;
    const auto probe = [&] {
        // Binding is what opens the socket in the system, so it happens inside the lambda, in the
        // host the probe is to come from. The object itself is made outside, and the answer is
        // read from it here.
        bound = clock.bind(QHostAddress(prober), 0);
        clock.writeDatagram("ZNSERVER?",
                            QHostAddress(fromFar ? SecondHost::kHereAddress : "127.0.0.1"),
                            monitor.DiscoveryPort());
    };
    if (fromFar)
        QVERIFY(far->Inside(probe).isEmpty());
    else
        probe();
    QVERIFY(bound);
    const QString from = prober + ":" + QString::number(clock.localPort());
    if (answeredFrom.isEmpty()) {
        // The line shows that the probe has arrived and been judged. Without that wait, finding no
        // answer would prove nothing.
        QTRY_VERIFY2(lines.contains("ignored a probe from " + from + ": listening on " + listen +
                                    ", which that host cannot reach"),
                     qPrintable(lines.join('\n')));
        QVERIFY(!clock.hasPendingDatagrams());
        return;
    }
    QTRY_VERIFY(clock.hasPendingDatagrams());
    const QNetworkDatagram answer = clock.receiveDatagram();
    QCOMPARE(answer.data(), "ZNSERVERPORT:" + QByteArray::number(monitor.Port()) + "\r\n");
    QCOMPARE(answer.senderAddress().toString(), answeredFrom);
    QVERIFY(lines.contains("probe from " + from + ", answered with port " +
                           QString::number(monitor.Port())));
}

void MonitorTest::addressesAsTheyAreWritten_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("written");
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1:32890";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "[::1]:32890";
    // The card belongs to the address and stays inside the brackets; the port follows them.
    QTest::newRow("IPv6 with its card") << "fe80::1%lo"
                                        << "[fe80::1%lo]:32890";
    // An IPv4 address in its IPv6 form is written as plain IPv4, without brackets.
    QTest::newRow("IPv4-mapped") << "::ffff:10.77.0.2"
                                 << "10.77.0.2:32890";
    QTest::newRow("every IPv6 address, no IPv4 one") << "::"
                                                     << "[::]:32890";
    QTest::newRow("every IPv4 address") << "0.0.0.0"
                                        << "0.0.0.0:32890";
}

void MonitorTest::addressesAsTheyAreWritten() {
    QFETCH(QString, address);
    QFETCH(QString, written);
    // The brackets are there because an IPv6 address has colons of its own, and the port could not
    // be told from its last group.
    QCOMPARE(AddressWithPort(QHostAddress(address), 32890), written);
}

// A clock's connection and its end, each with the time it was seen at, and
// the clock's address as it is written: an IPv6 one in brackets, an IPv4 one
// that came to a dual-stack socket as IPv4.
void MonitorTest::connectionLinesHaveTheirTimeAndPeer_data() {
    QTest::addColumn<QHostAddress>("listen");
    QTest::addColumn<QHostAddress>("from");
    QTest::addColumn<QString>("shown"); // the clock's address, before its port
    QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost)
                          << QHostAddress(QHostAddress::LocalHost) << "127.0.0.1";
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6)
                          << QHostAddress(QHostAddress::LocalHostIPv6) << "[::1]";
    QTest::newRow("IPv4 to every address of both")
        << QHostAddress(QHostAddress::Any) << QHostAddress(QHostAddress::LocalHost) << "127.0.0.1";
}

void MonitorTest::connectionLinesHaveTheirTimeAndPeer() {
    QFETCH(QHostAddress, listen);
    QFETCH(QHostAddress, from);
    QFETCH(QString, shown);
    Monitor::Options options = OnLoopback();
    options.address = listen;
    qint64 now = Micros(10, 0, 0, 250000);
    PrintingMonitor monitor(options, [&] { return now; });
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));

    QTcpSocket clock;
    QVERIFY(ConnectClock(clock, monitor, from));
    const QString connected =
        "10:00:00.250  clock connected from " + shown + ":" + QString::number(clock.localPort());
    QTRY_VERIFY2(lines.contains(connected), qPrintable(lines.join('\n')));
    // Moved on before the disconnect, so that the second line can only get its time from the
    // moment the end is seen, and not from the connect.
    now = Micros(10, 0, 5, 0);
    clock.disconnectFromHost();
    QTRY_VERIFY2(lines.contains("10:00:05.000  clock disconnected"), qPrintable(lines.join('\n')));
}

// A clock in its default mode finds its server by the probe that only
// --announce answers: a monitor that does not announce and that no clock
// reaches says so, as it waits and in its summary.
void MonitorTest::pointsToAnnounceWhileNoClockComes_data() {
    QTest::addColumn<bool>("announce");
    QTest::addColumn<bool>("clockComes");
    QTest::addColumn<bool>("pointed");
    QTest::newRow("not announcing, no clock") << false << false << true;
    QTest::newRow("announcing, no clock") << true << false << false;
    QTest::newRow("not announcing, a clock came") << false << true << false;
}

void MonitorTest::pointsToAnnounceWhileNoClockComes() {
    QFETCH(bool, announce);
    QFETCH(bool, clockComes);
    QFETCH(bool, pointed);
    const QString hint = "a clock in its default mode UDP finds its server by a discovery probe, "
                         "which the monitor answers only with --announce";
    Monitor::Options options = OnLoopback();
    options.announce = announce;
    // Keeps the announcing row off the fixed discovery port; without --announce the value has no
    // effect on what is expected.
    options.discoveryPort = 0;
    // At once where no clock comes, and never within the test where one does.
    options.hintAfterMs = clockComes ? 600000 : 0;
    PrintingMonitor monitor(options);
    const QStringList& lines = monitor.lines;
    QVERIFY2(monitor.Start(), qPrintable(monitor.error));
    QTcpSocket clock;
    if (clockComes) {
        QVERIFY(ConnectClock(clock, monitor));
        // The monitor has to have counted the clock before the summary is asked for, since
        // connecting alone doesn't assure that.
        QTRY_COMPARE(monitor.Totals().connections, 1);
    }
    if (pointed)
        QTRY_VERIFY2(lines.contains("no clock has connected yet: " + hint),
                     qPrintable(lines.join('\n')));
    const QString summary = monitor.SummaryText();
    // Compared with `pointed`, so it also proves that the hint is absent. In the last row no
    // telegram has come either, but a clock has connected, and that is enough to leave the hint
    // out.
    QCOMPARE(summary.contains("\nno clock telegram arrived; no clock connected: " + hint), pointed);
    QVERIFY2(pointed || !summary.contains("--announce"), qPrintable(summary));
}

// Every option the program takes, as its help lists them, is in its manual.
void MonitorTest::manualNamesEveryOption() {
    ProgramUnderTest monitor(ZLVBUS_MONITOR_PROGRAM, {"--help"});
    QVERIFY(monitor.Finished(5000));
    QCOMPARE(monitor.process.exitCode(), 0);
    QFile manual(VELMORA_SOURCE_DIR "/packaging/man/zlvbus-monitor.1.in");
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(manual.readAll());
    // First everything after the heading, then only as far as the next one, so that an option
    // named elsewhere on the page doesn't count. Without the heading the result is empty, which
    // the check below catches.
    const QString options = page.section(".SH OPTIONS", 1).section("\n.SH ", 0, 0);
    QVERIFY(!options.isEmpty());
    // "  -p, --port <port>   TCP port to listen on ...": the names before
    // the description.
    const QRegularExpression names("^  (-[^ ,]+(?:, -[^ ,]+)*)(?: <[a-z]+>)?  ",
                                   QRegularExpression::MultilineOption);
    QStringList listed;
    for (const QRegularExpressionMatch& match :
         names.globalMatch(QString::fromUtf8(monitor.output)))
        listed += match.captured(1).split(", ");
    // Guards the loop: had the pattern matched nothing, there would be no name to check and the
    // case would pass without testing anything.
    QVERIFY2(listed.contains("--version") && listed.contains("--help-all"),
             qPrintable(listed.join(' ')));
    for (const QString& name : listed) {
        // As roff writes it, "\-\-port", and not only as the start of a longer name.
        const QRegularExpression written(
            QRegularExpression::escape(QString(name).replace("-", "\\-")) + "(?![a-z\\\\])");
        QVERIFY2(written.match(options).hasMatch(), qPrintable(name));
    }
}

// Provides main() with the application object that the sockets and waits need. The generated file
// included after it holds the meta-object code for a Q_OBJECT class defined in a .cpp file;
// without it the slots would not be found.
QTEST_MAIN(MonitorTest)
#include "tst_monitor.moc"
