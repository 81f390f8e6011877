// SPDX-License-Identifier: MIT
#include "bus/ZweiStellig.h"
#include "platform/time/TimeZoneWatch.h"
#include "platform/time/ZoneVariable.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/RunningClock.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr int kTokyoOffset = 9 * 3600;
// What the telegram may be behind the moment it is read here.
constexpr int kSlackSeconds = 2;

// Makes the machine's zone the one named, as a time-zone tool does, but only
// for this process: a file mounted over the zone file in a mount namespace
// of the suite's own. Unmounting it brings back the zone before.
QString UseZone(const QString& zone) {
    const QString file = "/usr/share/zoneinfo/" + zone;
    if (mount(qPrintable(file), TimeZoneWatch::kZoneFile, nullptr, MS_BIND, nullptr) != 0)
        return "mount " + file + ": " + std::strerror(errno);
    return {};
}

// How far the time the last clock telegram names is ahead of UTC now, in
// seconds, -43200..43199; nothing before the first clock telegram.
std::optional<int> OffsetOfLastTelegram(const QByteArray& stream) {
    TelegramFramer framer(Dialect::Neu);
    int last = -1;
    for (const QByteArray& telegram : framer.Feed(stream)) {
        const TelegramInfo info = Classify(telegram, Dialect::Neu);
        if (info.kind == TelegramKind::Clock)
            last = info.secondOfDay;
    }
    if (last < 0)
        return std::nullopt;
    const int utc = QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay() / 1000;
    return SecondsAfter(utc, last);
}

bool IsAhead(const std::optional<int>& offset, int expected) {
    return offset && *offset <= expected && *offset >= expected - kSlackSeconds;
}

} // namespace

// The clock follows the machine's time zone while it runs; a zone named by
// TZ stays as every C program keeps it.
class TimeZoneTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void offsetText_data();
    void offsetText();
    void telegramsAndDisplayFollowTheZone();
    void aZoneFileRenamedOverItIsSeen();
    void zoneFromTheEnvironmentIsKept();
    void zoneVariableNamingNoFileIsDropped_data();
    void zoneVariableNamingNoFileIsDropped();
};

void TimeZoneTest::initTestCase() {
    qunsetenv("TZ");
    tzset();
    QVERIFY2(QFile::exists(TimeZoneWatch::kZoneFile),
             "the zone file is missing: install tzdata (make test does)");
    QVERIFY2(unshare(CLONE_NEWNS) == 0, std::strerror(errno));
    QVERIFY2(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, std::strerror(errno));
    const QString used = UseZone("Etc/UTC");
    QVERIFY2(used.isEmpty(), qPrintable(used));
    tzset(); // the zone the clocks start with, whatever the machine's is
}

void TimeZoneTest::offsetText_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC") << 0 << "UTC+00:00";
    QTest::newRow("Tokyo") << kTokyoOffset << "UTC+09:00";
    QTest::newRow("Kathmandu") << 5 * 3600 + 45 * 60 << "UTC+05:45";
    QTest::newRow("Newfoundland") << -(3 * 3600 + 30 * 60) << "UTC-03:30";
}

void TimeZoneTest::offsetText() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(UtcOffsetText(seconds)), text);
}

// The zone changes under the running clock: within a second or two the bus
// and the display have Tokyo's time, and the log says so once.
void TimeZoneTest::telegramsAndDisplayFollowTheZone() {
    CapturedLog log("velmora.clock");
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()), RunningClock::kFastRetryMs);
    QTRY_VERIFY(IsAhead(OffsetOfLastTelegram(server.Last()), 0));

    const QString used = UseZone("Asia/Tokyo");
    QVERIFY2(used.isEmpty(), qPrintable(used));
    QElapsedTimer changed;
    changed.start();
    QTRY_VERIFY_WITH_TIMEOUT(IsAhead(OffsetOfLastTelegram(server.Last()), kTokyoOffset), 5000);
    qInfo("Tokyo's time on the bus %lld ms after the change", changed.elapsed());
    const int tokyoHour = (QDateTime::currentDateTimeUtc().time().hour() + 9) % 24;
    QTRY_VERIFY(form.UhrL.Caption().substr(0, 2) == ZweiStellig(tokyoHour) ||
                form.UhrL.Caption().substr(0, 2) == ZweiStellig((tokyoHour + 1) % 24));

    const QStringList changes = log.lines.filter("time zone changed to ");
    QCOMPARE(changes.size(), 1);
    QVERIFY2(changes[0].contains("(JST, UTC+09:00)"), qPrintable(changes[0]));

    // Back again: followed the same way.
    QVERIFY2(umount(TimeZoneWatch::kZoneFile) == 0, std::strerror(errno));
    QTRY_VERIFY_WITH_TIMEOUT(IsAhead(OffsetOfLastTelegram(server.Last()), 0), 5000);
}

// A new zone file renamed over the old one, as package upgrades and time-zone
// tools write it: the watch tells of it, and of nothing before it. The zone
// file's directory is one of the case's own, mounted over it in the suite's
// mount namespace.
void TimeZoneTest::aZoneFileRenamedOverItIsSeen() {
    QTemporaryDir scratch;
    const QString directory = scratch.path();
    QVERIFY(QFile::copy("/usr/share/zoneinfo/Etc/UTC", directory + "/localtime"));
    QVERIFY(QFile::copy("/usr/share/zoneinfo/Asia/Tokyo", directory + "/localtime.new"));
    const QByteArray zoneDirectory = QFileInfo(TimeZoneWatch::kZoneFile).path().toLocal8Bit();
    QVERIFY2(mount(qPrintable(directory), zoneDirectory.constData(), nullptr, MS_BIND, nullptr) ==
                 0,
             std::strerror(errno));
    const auto unmount = qScopeGuard([&] {
        umount(zoneDirectory.constData());
        tzset();
    });
    tzset();
    TimeZoneWatch watch;
    QVERIFY(!watch.FromEnvironment());
    QVERIFY(!watch.Check());

    QVERIFY(std::rename(qPrintable(directory + "/localtime.new"),
                        qPrintable(directory + "/localtime")) == 0);
    std::optional<std::string> zone;
    // Kept as told: a second Check() tells nothing new.
    QTRY_VERIFY(zone || (zone = watch.Check()));
    QVERIFY2(zone->find("UTC+09:00") != std::string::npos, zone->c_str());
    QVERIFY(!watch.Check());
}

// TZ names the zone: a change of the machine's zone is not followed, as in
// every C program.
void TimeZoneTest::zoneFromTheEnvironmentIsKept() {
    qputenv("TZ", "America/Santiago");
    tzset();
    const auto restore = qScopeGuard([] {
        qunsetenv("TZ");
        tzset();
    });
    const QString before = QString::fromStdString(DescribeLocalTimeZone());
    TimeZoneWatch watch;
    QVERIFY(watch.FromEnvironment());
    QVERIFY(UseZone("Asia/Tokyo").isEmpty());
    const auto unmount = qScopeGuard([] { umount(TimeZoneWatch::kZoneFile); });
    QVERIFY(!watch.Check());
    QCOMPARE(QString::fromStdString(DescribeLocalTimeZone()), before);
    QVERIFY2(before.startsWith("America/Santiago ("), qPrintable(before));
}

// TZ naming what the C library would wait on or read no zone from is
// dropped, found by stat() alone; a zone file or a zone rule stays. DIR is
// a directory of the case's own, which holds a FIFO "fifo", a directory
// "dir" and a zone file "zone"; the zone directory is DIR where TZDIR is set.
void TimeZoneTest::zoneVariableNamingNoFileIsDropped_data() {
    QTest::addColumn<QString>("tz");
    QTest::addColumn<bool>("zoneDirectory"); // TZDIR=DIR
    QTest::addColumn<QString>("file");       // as reported; empty: TZ stays
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "DIR/fifo" << false << "DIR/fifo"
                            << "a FIFO";
    QTest::newRow("a FIFO after ':'") << ":DIR/fifo" << false << "DIR/fifo"
                                      << "a FIFO";
    QTest::newRow("a FIFO below the zone directory") << "fifo" << true << "DIR/fifo"
                                                     << "a FIFO";
    QTest::newRow("a directory") << ":DIR/dir" << false << "DIR/dir"
                                 << "a directory";
    QTest::newRow("a device") << "/dev/null" << false << "/dev/null"
                              << "a character device";
    QTest::newRow("a zone file") << ":DIR/zone" << false << ""
                                 << "";
    QTest::newRow("a zone file below the zone directory") << "zone" << true << ""
                                                          << "";
    QTest::newRow("a zone rule") << "JST-9" << false << ""
                                 << "";
    QTest::newRow("a name that is not there") << ":DIR/missing" << false << ""
                                              << "";
    QTest::newRow("empty") << "" << false << ""
                           << "";
}

void TimeZoneTest::zoneVariableNamingNoFileIsDropped() {
    QFETCH(QString, tz);
    QFETCH(bool, zoneDirectory);
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QTemporaryDir scratch;
    const QString directory = scratch.path();
    QVERIFY(mkfifo(qPrintable(directory + "/fifo"), 0600) == 0);
    QVERIFY(QDir(directory).mkdir("dir"));
    QVERIFY(QFile::copy("/usr/share/zoneinfo/Asia/Tokyo", directory + "/zone"));
    const QByteArray value = QString(tz).replace("DIR", directory).toLocal8Bit();
    qputenv("TZ", value);
    if (zoneDirectory)
        qputenv("TZDIR", directory.toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("TZ");
        qunsetenv("TZDIR");
        tzset();
    });
    const std::optional<IgnoredZoneVariable> ignored = DropZoneVariableNamingNoFile();
    if (file.isEmpty()) {
        QVERIFY(!ignored);
        QCOMPARE(qgetenv("TZ"), value);
        return;
    }
    QVERIFY(ignored);
    QCOMPARE(QByteArray::fromStdString(ignored->value), value);
    QCOMPARE(QString::fromStdString(ignored->file), QString(file).replace("DIR", directory));
    QCOMPARE(QString::fromStdString(ignored->kind), kind);
    QVERIFY(!qEnvironmentVariableIsSet("TZ"));
}

QTEST_MAIN(TimeZoneTest)
#include "tst_timezone.moc"
