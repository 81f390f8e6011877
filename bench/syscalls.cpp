// SPDX-License-Identifier: MIT
// What a second costs the clock in system calls, connected and idle: the
// clock in mode NEU against the bus monitor on loopback (in this process),
// and beside it the reference label, each counted by strace over the same
// seconds, every thread included. Figures to read: the bench fails (exit
// status 1) only when the clock sends no telegrams meanwhile; without
// strace it says so and measures nothing.
//
// Usage: bench_syscalls [seconds]   (default 20)

#include "bench/MonitoredClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

struct Count {
    QString call;
    long calls = 0;
};

// The lines of strace's summary: "% time seconds usecs/call calls [errors]
// syscall", the total last.
std::vector<Count> ReadSummary(const QString& file, long& total) {
    std::vector<Count> counts;
    total = 0;
    QFile summary(file);
    if (!summary.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray& raw : summary.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).simplified().split(' ');
        if (fields.size() < 5 || fields[0].startsWith('%') || fields[0].startsWith('-'))
            continue;
        bool number = false;
        const long calls = fields[3].toLong(&number);
        if (!number)
            continue;
        if (fields.last() == "total")
            total = calls;
        else
            counts.push_back({fields.last(), calls});
    }
    std::sort(counts.begin(), counts.end(),
              [](const Count& a, const Count& b) { return a.calls > b.calls; });
    return counts;
}

void PrintCounts(const char* name, const std::vector<Count>& counts, long total, double seconds) {
    std::printf("%-30s %8.1f  ", name, total / seconds);
    for (const Count& count : counts)
        std::printf(" %s %.1f", qPrintable(count.call), count.calls / seconds);
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    QCoreApplication application(argc, argv);
    PrintMachine();
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty()) {
        std::printf("system calls a second: strace is not installed, nothing measured\n");
        return 0;
    }

    MonitoredClock bus;
    if (!bus.Start())
        return 1;
    QProcess reference;
    reference.setStandardErrorFile(QProcess::nullDevice());
    reference.start(REFERENCE_PROGRAM, {});
    reference.waitForStarted();
    // Both settled: connected, a few telegrams in, the start-up's calls over.
    if (!bus.WaitForTelegrams(3, 5000))
        return 1;

    QTemporaryDir scratch;
    const struct {
        qint64 pid;
        QString file;
    } traced[] = {{bus.clock.Pid(), scratch.filePath("clock")},
                  {reference.processId(), scratch.filePath("reference")}};
    std::vector<std::unique_ptr<QProcess>> tracers;
    for (const auto& target : traced) {
        auto& tracer = tracers.emplace_back(std::make_unique<QProcess>());
        tracer->setStandardErrorFile(QProcess::nullDevice());
        tracer->start(strace, {"-f", "-c", "-o", target.file, "-p", QString::number(target.pid)});
        tracer->waitForStarted();
    }
    const int before = bus.monitor.Totals().clockTelegrams;
    // The event loop runs meanwhile: the monitor takes the telegrams.
    WaitUntil([] { return false; }, seconds * 1000);
    const int telegrams = bus.monitor.Totals().clockTelegrams - before;
    for (auto& tracer : tracers) {
        ::kill(static_cast<pid_t>(tracer->processId()), SIGINT);
        tracer->waitForFinished(5000);
    }
    EndProcess(reference);

    long clockTotal = 0;
    long referenceTotal = 0;
    const std::vector<Count> clockCounts = ReadSummary(traced[0].file, clockTotal);
    const std::vector<Count> referenceCounts = ReadSummary(traced[1].file, referenceTotal);
    std::printf("\nsystem calls a second over %d s, connected on loopback (%d telegrams), every "
                "thread\n",
                seconds, telegrams);
    std::printf("%-30s %8s   %s\n", "", "total", "by call");
    PrintCounts("the clock", clockCounts, clockTotal, seconds);
    PrintCounts("reference: a label, 1 s timer", referenceCounts, referenceTotal, seconds);
    std::printf("the clock: %.1f a telegram (target <= 8)\n",
                telegrams > 0 ? static_cast<double>(clockTotal) / telegrams : 0.0);
    if (telegrams == 0 || clockTotal == 0) {
        std::printf("verdict: FAILED: no telegrams, or nothing traced\n");
        return 1;
    }
    return 0;
}
