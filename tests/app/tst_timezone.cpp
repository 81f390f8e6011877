// SPDX-License-Identifier: MIT
#include "bus/ZweiStellig.h"
#include "platform/time/TimeZoneWatch.h"
#include "platform/time/ZoneFile.h"
#include "platform/time/ZoneVariable.h"
#include "tests/support/BusServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/RunningClock.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QDateTime>
#include <QDirIterator>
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
#include <unistd.h>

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

int ClockTelegrams(const QByteArray& stream) {
    TelegramFramer framer(Dialect::Neu);
    int count = 0;
    for (const QByteArray& telegram : framer.Feed(stream))
        count += Classify(telegram, Dialect::Neu).kind == TelegramKind::Clock ? 1 : 0;
    return count;
}

// The header of a zone file: magic, version, 15 bytes unused, and the six
// counts (indicators of UT and of standard time, leap seconds, transitions,
// types, abbreviation characters); then as many bytes as `body` says.
QByteArray ZoneHeader(char version, std::array<quint32, 6> counts, int body) {
    QByteArray bytes = QByteArray("TZif") + version + QByteArray(15, '\0');
    for (const quint32 count : counts)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((count >> shift) & 0xff);
    return bytes + QByteArray(body, '\0');
}

// The hour of the day at `offset` seconds ahead of UTC, now or a second later.
bool ShowsHourAt(const std::string& caption, int offset) {
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    return caption.substr(0, 2) == ZweiStellig(utc.addSecs(offset).time().hour()) ||
           caption.substr(0, 2) == ZweiStellig(utc.addSecs(offset + 1).time().hour());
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
    void zoneFileChecked_data();
    void zoneFileChecked();
    void everyZoneFileOfTheMachinePasses();
    void aDamagedZoneFileKeepsTheZone_data();
    void aDamagedZoneFileKeepsTheZone();
    void aDamagedZoneFileAtStartIsSaid();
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
    std::optional<ZoneChange> zone;
    // Kept as told: a second Check() tells nothing new.
    QTRY_VERIFY(zone || (zone = watch.Check()));
    QVERIFY(!zone->fault);
    QVERIFY2(zone->zone.find("UTC+09:00") != std::string::npos, zone->zone.c_str());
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

// What the watch reads and what it leaves: a zone file by its header, of
// any version; anything else said as missing, no zone file, or unreadable
// with the system's word. DIR is a directory of the case's own.
void TimeZoneTest::zoneFileChecked_data() {
    QTest::addColumn<QByteArray>("content"); // written to DIR/file, unless...
    QTest::addColumn<QString>("link");       // ...DIR/file is made a link to this
    QTest::addColumn<QString>("said");       // empty: a zone file
    const QByteArray tokyo = [] {
        QFile file("/usr/share/zoneinfo/Asia/Tokyo");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // One type of 6 bytes and "UTC\0", nothing else.
    const QByteArray version1 = ZoneHeader('\0', {0, 0, 0, 0, 1, 4}, 6) + "UTC" + '\0';
    QTest::newRow("a zone file") << tokyo << ""
                                 << "";
    QTest::newRow("of version 1") << version1 << ""
                                  << "";
    QTest::newRow("through a link") << QByteArray() << "/usr/share/zoneinfo/Asia/Tokyo"
                                    << "";
    QTest::newRow("empty") << QByteArray() << ""
                           << "DIR/file is not a zone file";
    QTest::newRow("text") << QByteArray("Europe/Berlin\n") << ""
                          << "DIR/file is not a zone file";
    QTest::newRow("the magic alone") << QByteArray("TZif2") << ""
                                     << "DIR/file is not a zone file";
    QTest::newRow("a version unknown") << ZoneHeader('9', {0, 0, 0, 0, 1, 4}, 10) << ""
                                       << "DIR/file is not a zone file";
    QTest::newRow("no local time type") << ZoneHeader('2', {0, 0, 0, 0, 0, 4}, 10) << ""
                                        << "DIR/file is not a zone file";
    QTest::newRow("indicators not one a type") << ZoneHeader('2', {2, 0, 0, 0, 1, 4}, 12) << ""
                                               << "DIR/file is not a zone file";
    QTest::newRow("cut short") << tokyo.left(60) << ""
                               << "DIR/file is not a zone file";
    QTest::newRow("a version 1 file cut short") << version1.chopped(1) << ""
                                                << "DIR/file is not a zone file";
    QTest::newRow("a directory") << QByteArray() << "DIR/dir"
                                 << "DIR/file (a link to DIR/dir) is not a zone file";
    QTest::newRow("a FIFO") << QByteArray() << "DIR/fifo"
                            << "DIR/file (a link to DIR/fifo) is not a zone file";
    QTest::newRow("missing") << QByteArray() << "-"
                             << "DIR/file is missing";
    QTest::newRow("a link to nothing") << QByteArray() << "/usr/share/zoneinfo/Atlantis/Nowhere"
                                       << "DIR/file (a link to "
                                          "/usr/share/zoneinfo/Atlantis/Nowhere) is missing";
    QTest::newRow("a link to itself")
        << QByteArray() << "DIR/file"
        << "DIR/file (a link to DIR/file) cannot be read (Too many levels of symbolic links)";
}

void TimeZoneTest::zoneFileChecked() {
    QFETCH(QByteArray, content);
    QFETCH(QString, link);
    QFETCH(QString, said);
    QTemporaryDir scratch;
    const QString directory = scratch.path();
    QVERIFY(mkfifo(qPrintable(directory + "/fifo"), 0600) == 0);
    QVERIFY(QDir(directory).mkdir("dir"));
    const QString file = directory + "/file";
    if (link.isEmpty()) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::WriteOnly));
        QCOMPARE(written.write(content), content.size());
    } else if (link != "-") {
        QVERIFY(symlink(qPrintable(QString(link).replace("DIR", directory)), qPrintable(file)) ==
                0);
    }
    const std::optional<ZoneFileFault> fault = CheckZoneFile(qPrintable(file));
    if (said.isEmpty()) {
        QVERIFY2(!fault, fault ? ZoneFileFaultText(*fault).c_str() : "");
        return;
    }
    QVERIFY(fault);
    QCOMPARE(QString::fromStdString(ZoneFileFaultText(*fault)), said.replace("DIR", directory));
}

// The check must never refuse a zone the library can read: every zone file
// the machine has passes, of whatever version and size.
void TimeZoneTest::everyZoneFileOfTheMachinePasses() {
    int checked = 0;
    for (QDirIterator it("/usr/share/zoneinfo", QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != "TZif")
            continue;
        const std::optional<ZoneFileFault> fault = CheckZoneFile(qPrintable(path));
        QVERIFY2(!fault, fault ? ZoneFileFaultText(*fault).c_str() : "");
        ++checked;
    }
    QVERIFY2(checked > 300, qPrintable(QString::number(checked) + " zone files only"));
}

// The zone file is damaged under the running clock: one warning that names
// it and says why, the bus and the display keep Tokyo's time, and a zone
// file put back is followed as any change. The zone file's directory is one
// of the case's own, mounted over it in the suite's mount namespace, where
// the zone file links to a copy of the zones ("DIR/zoneinfo/...").
void TimeZoneTest::aDamagedZoneFileKeepsTheZone_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("garbage written into it")
        << "write"
        << "/etc/localtime (a link to DIR/zoneinfo/Asia/Tokyo) is not a zone file";
    QTest::newRow("cut short") << "cut"
                               << "/etc/localtime (a link to DIR/zoneinfo/Asia/Tokyo) is not a "
                                  "zone file";
    QTest::newRow("removed") << "remove"
                             << "/etc/localtime is missing";
    QTest::newRow("a link to nothing")
        << "dangle"
        << "/etc/localtime (a link to DIR/zoneinfo/Atlantis/Nowhere) is missing";
    QTest::newRow("a link to itself") << "loop"
                                      << "/etc/localtime (a link to /etc/localtime) cannot be "
                                         "read (Too many levels of symbolic links)";
}

void TimeZoneTest::aDamagedZoneFileKeepsTheZone() {
    QFETCH(QString, damage);
    QFETCH(QString, said);
    constexpr int kKathmanduOffset = 5 * 3600 + 45 * 60;
    QTemporaryDir scratch;
    const QString directory = scratch.path();
    QVERIFY(QDir(directory).mkpath("zoneinfo/Asia"));
    for (const char* zone : {"Asia/Tokyo", "Asia/Kathmandu"})
        QVERIFY(
            QFile::copy(QString("/usr/share/zoneinfo/") + zone, directory + "/zoneinfo/" + zone));
    const QString zoneFile = directory + "/localtime";
    const auto linkInPlace = [&](const QString& target) {
        const QString made = zoneFile + ".new";
        return symlink(qPrintable(target), qPrintable(made)) == 0 &&
               std::rename(qPrintable(made), qPrintable(zoneFile)) == 0;
    };
    QVERIFY(linkInPlace(directory + "/zoneinfo/Asia/Tokyo"));

    CapturedLog log("velmora.clock");
    BusServer server;
    QVERIFY(server.Listen());
    RunningClock clock;
    TMainForm& form =
        clock.Start(zmNeu, "127.0.0.1", std::to_string(server.Port()), RunningClock::kFastRetryMs);
    QTRY_VERIFY(IsAhead(OffsetOfLastTelegram(server.Last()), 0));
    // Mounted once the clock runs: the window has what it reads from /etc.
    const QByteArray etc = QFileInfo(TimeZoneWatch::kZoneFile).path().toLocal8Bit();
    QVERIFY2(mount(qPrintable(directory), etc.constData(), nullptr, MS_BIND, nullptr) == 0,
             std::strerror(errno));
    const auto unmount = qScopeGuard([&] {
        umount(etc.constData());
        tzset();
    });
    QTRY_VERIFY_WITH_TIMEOUT(IsAhead(OffsetOfLastTelegram(server.Last()), kTokyoOffset), 5000);

    if (damage == "write" || damage == "cut") {
        QFile file(zoneFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(damage == "cut" ? file.resize(100) : file.write("garbage\n") > 0);
    } else if (damage == "remove") {
        QVERIFY(QFile::remove(zoneFile));
    } else {
        QVERIFY(linkInPlace(damage == "dangle" ? directory + "/zoneinfo/Atlantis/Nowhere"
                                               : QString(TimeZoneWatch::kZoneFile)));
    }
    const QString warning =
        said.replace("DIR", directory) +
        ": the time zone stays Asia/Tokyo (JST, UTC+09:00) until it can be read";
    QTRY_VERIFY_WITH_TIMEOUT(log.warnings.contains(warning), 5000);
    // Two more telegrams, so that one was surely made after the look.
    const int sent = ClockTelegrams(server.Last());
    QTRY_VERIFY_WITH_TIMEOUT(ClockTelegrams(server.Last()) >= sent + 2, 5000);
    QVERIFY(IsAhead(OffsetOfLastTelegram(server.Last()), kTokyoOffset));
    QVERIFY2(ShowsHourAt(form.UhrL.Caption(), kTokyoOffset), form.UhrL.Caption().c_str());

    QVERIFY(linkInPlace(directory + "/zoneinfo/Asia/Kathmandu"));
    QTRY_VERIFY_WITH_TIMEOUT(IsAhead(OffsetOfLastTelegram(server.Last()), kKathmanduOffset), 5000);
    QTRY_VERIFY(ShowsHourAt(form.UhrL.Caption(), kKathmanduOffset));
    // Said once; the log has other warnings of the clock (its sync) beside it.
    QCOMPARE(log.warnings.filter(TimeZoneWatch::kZoneFile), QStringList{warning});
    const QStringList changes = log.lines.filter("time zone changed to ");
    QCOMPARE(changes.size(), 2);
    QVERIFY2(changes[0].contains("Asia/Tokyo (JST, UTC+09:00)"), qPrintable(changes[0]));
    QVERIFY2(changes[1].contains("Asia/Kathmandu (+0545, UTC+05:45)"), qPrintable(changes[1]));
}

// A zone file that is damaged before the clock starts: the library has
// taken UTC for it, which the log says at the start, and the zone file
// mended is followed.
void TimeZoneTest::aDamagedZoneFileAtStartIsSaid() {
    QTemporaryDir scratch;
    const QString garbage = scratch.filePath("garbage");
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("garbage\n") > 0);
    file.close();
    QVERIFY2(mount(qPrintable(garbage), TimeZoneWatch::kZoneFile, nullptr, MS_BIND, nullptr) == 0,
             std::strerror(errno));
    auto unmount = qScopeGuard([] { umount(TimeZoneWatch::kZoneFile); });
    tzset();

    CapturedLog log("velmora.clock");
    RunningClock clock;
    clock.Start(zmNeu, "", "1");
    const QString atStart = " is not a zone file: the time zone is UTC until it can be read";
    QTRY_VERIFY(!log.warnings.filter(atStart).isEmpty());
    const QStringList said = log.warnings.filter(atStart);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(TimeZoneWatch::kZoneFile), qPrintable(said[0]));

    // The zone before, Etc/UTC, is there again: read, and said as a change.
    unmount.dismiss();
    QVERIFY2(umount(TimeZoneWatch::kZoneFile) == 0, std::strerror(errno));
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter("time zone changed to ").isEmpty(), 5000);
    QVERIFY(log.lines.filter("time zone changed to ")[0].contains("UTC+00:00"));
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
