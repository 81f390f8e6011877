// SPDX-License-Identifier: MIT
// Days of clock telegrams in minutes: the real program in mode NEU, with a
// fake time preloaded that runs its clocks (and so its wall-clock timer) a
// thousand times faster, against a bus server here that checks that every
// telegram is the second after the one before. The clock's resident memory,
// descriptors, threads, CPU and log lines at the start, after a tenth of the
// run and at the end; fails when anything grew after that tenth.
//
// Faster than about x1000 the clock's own link supervision, which counts in
// the same fake seconds, takes the loopback for a dead link.
//
// Usage: bench_season_ticks [days] [speed]   (default 30 days at x1000)

#include "bench/BenchSupport.h"
#include "bench/season/PhaseReport.h"
#include "bench/season/SelfUsage.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr long kSecondsPerDay = 86400;

long LinesIn(const QString& file) {
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count('\n');
}

// Follows the telegrams: each "UHR:hh:mm:ss" should be the second after the
// one before it.
struct Succession {
    void Line(const QByteArray& line) {
        if (!line.startsWith("UHR:") || line.size() < 12)
            return;
        const long second = line.mid(4, 2).toLong() * 3600 + line.mid(7, 2).toLong() * 60 +
                            line.mid(10, 2).toLong();
        ++telegrams;
        if (last >= 0) {
            const long step = (second - last + kSecondsPerDay) % kSecondsPerDay;
            if (step == 0)
                ++repeated;
            else if (step > 1)
                skipped += step - 1;
        }
        last = second;
    }
    long telegrams = 0;
    long skipped = 0;
    long repeated = 0;
    long last = -1;
};

} // namespace

int main(int argc, char* argv[]) {
    const double days = argc > 1 ? std::atof(argv[1]) : 30;
    const long speed = argc > 2 ? std::atol(argv[2]) : 1000;
    QCoreApplication application(argc, argv);
    if (!BeginInPrivateNetwork("bench_season_ticks", "make soak SOAK_MODE=season"))
        return 1;
    const QString library = qEnvironmentVariable("VELMORA_FAKETIME_LIBRARY", kDefaultLibrary);
    if (!QFile::exists(library)) {
        std::fprintf(stderr, "bench_season_ticks: no %s: scripts/install-deps.sh soak\n",
                     qPrintable(library));
        return 1;
    }

    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    if (listener < 0)
        return 1;
    Succession succession;
    long connections = 0;
    int connection = -1;
    QByteArray pending;
    std::unique_ptr<QSocketNotifier> reading;
    QSocketNotifier incoming(listener, QSocketNotifier::Read);
    QObject::connect(&incoming, &QSocketNotifier::activated, [&] {
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0)
            return;
        ++connections;
        reading.reset();
        if (connection >= 0)
            close(connection);
        connection = accepted;
        pending.clear();
        reading = std::make_unique<QSocketNotifier>(connection, QSocketNotifier::Read);
        QObject::connect(reading.get(), &QSocketNotifier::activated, [&] {
            char buffer[65536];
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    reading->setEnabled(false);
                return;
            }
            pending.append(buffer, n);
            qsizetype end;
            while ((end = pending.indexOf("\r\n")) >= 0) {
                succession.Line(pending.left(end));
                pending.remove(0, end + 2);
            }
        });
    });

    QTemporaryDir directory;
    const QString logFile = directory.filePath("clock.log");
    ClockProcess clock;
    clock.KeepLog(logFile, "velmora.*=true");
    clock.SetEnvironment("LD_PRELOAD", library);
    clock.SetEnvironment("FAKETIME", QString("+0 x%1").arg(speed));
    if (!clock.Start(ntohs(address.sin_port))) {
        std::fprintf(stderr, "bench_season_ticks: the clock did not start\n");
        return 1;
    }
    if (!WaitUntil([&] { return succession.telegrams >= 2; }, 10000)) {
        std::fprintf(stderr, "bench_season_ticks: the clock sends no telegrams\n");
        return 1;
    }
    const long expected = static_cast<long>(days * kSecondsPerDay);
    const int realMs = static_cast<int>(expected * 1000 / speed);
    char name[64];
    std::snprintf(name, sizeof name, "ticks, x%ld fake time", speed);
    PhaseReport report(name, expected);
    const qint64 pid = clock.Pid();
    report.sample = [&] {
        SelfUsage usage = UsageOfProcess(pid);
        usage.logLines = LinesIn(logFile);
        return usage;
    };
    const long before = succession.telegrams;
    const long skippedBefore = succession.skipped;
    const long repeatedBefore = succession.repeated;
    report.Start();
    QTimer::singleShot(realMs / 10, [&] { report.WarmedUp(); });
    WaitUntil([] { return false; }, realMs);
    report.End(succession.telegrams - before);
    clock.Stop();
    close(listener);

    std::printf("\n%.3g days of telegrams at x%ld in %.0f s\n", days, speed, realMs / 1000.0);
    PhaseReport::PrintHeader();
    report.PrintRow();
    report.notes.push_back(std::to_string(succession.telegrams - before) + " telegrams, " +
                           std::to_string(succession.skipped - skippedBefore) +
                           " seconds skipped, " +
                           std::to_string(succession.repeated - repeatedBefore) +
                           " repeated; connections " + std::to_string(connections));
    report.PrintNotes();
    // Few: the clock writes a line only when something happens.
    QFile log(logFile);
    if (log.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = log.readAll().split('\n');
        std::printf("the clock's log (%lld lines, the first 40 shown; its times are fake):\n",
                    static_cast<long long>(lines.size() - 1));
        for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 40); ++i)
            std::printf("  %s\n", lines[i].constData());
    }
    std::printf("verdict: %s\n", report.Grew() ? "something grew after its warm-up" : "flat");
    return report.Grew() ? 1 : 0;
}
