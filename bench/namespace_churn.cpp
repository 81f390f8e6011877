// SPDX-License-Identifier: MIT
// Another program's network work must not make a telegram late. The clock
// (the real program, mode NEU) is connected across a veth pair to the bus
// monitor on a second host, first on a quiet machine, then while two
// workers each make and delete namespaces of 150 veth pairs, as container
// hosts do all day. Every such change runs under the kernel's network lock,
// which all namespaces share; a clock that asked the kernel for anything
// served under it at a telegram's time would wait behind them.
//
// All namespaces are made inside this bench's private one, a bounded count
// for a bounded time. Lateness is a figure to read; the bench fails (exit
// status 1) only when a telegram came early or repeated a second, or none
// came in a phase.
//
// Usage: bench_namespace_churn [seconds per phase] [namespaces per worker]
//        (default 30 and 30)

#include "bench/MonitoredClock.h"
#include "tests/support/SecondHost.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kWorkers = 2;
constexpr int kPairsPerNamespace = 150;
// Beyond this a telegram would have been late on a local network.
constexpr double kLateMs = 100;

// One worker: `count` namespaces in turn, each with its pairs made at once
// and deleted with it as its last process ends.
QString ChurnScript(int worker, int count) {
    return QString("batch=$(mktemp); "
                   "for p in $(seq 1 %1); do echo \"link add c%2a$p type veth peer name "
                   "c%2b$p\"; done > \"$batch\"; "
                   "for n in $(seq 1 %3); do unshare -n ip -batch \"$batch\" || break; done; "
                   "rm -f \"$batch\"")
        .arg(kPairsPerNamespace)
        .arg(worker)
        .arg(count);
}

struct Phase {
    explicit Phase(const char* phaseName) : name(phaseName) {}
    const char* name;
    std::vector<double> lateness;
    int early = 0;
    int repeated = 0;
    int skipped = 0;
    double seconds = 0;
};

void Print(const Phase& p) {
    const double max =
        p.lateness.empty() ? 0 : *std::max_element(p.lateness.begin(), p.lateness.end());
    const auto late =
        std::count_if(p.lateness.begin(), p.lateness.end(), [](double ms) { return ms > kLateMs; });
    std::printf("%-28s %5zu %8.2f %8.2f %8.2f %6ld %6d %8d %8d %6.0f\n", p.name, p.lateness.size(),
                Percentile(p.lateness, 0.5), Percentile(p.lateness, 0.99), max, late, p.early,
                p.skipped, p.repeated, p.seconds);
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    const int perWorker = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    QCoreApplication application(argc, argv);
    // The second host replaces the default route: only where nothing can
    // leave the machine.
    if (!BeginInPrivateNetwork("bench_namespace_churn", "make bench"))
        return 1;
    SecondHost host;
    std::unique_ptr<Monitor> monitor;
    if (!ServeFromSecondHost(host, monitor))
        return 1;
    ClockProcess clock;
    if (!clock.Start(monitor->Port(), "NEU", SecondHost::kThereAddress) ||
        !WaitUntil([&] { return monitor->Totals().clockTelegrams >= 3; }, 8000)) {
        std::fprintf(stderr, "the clock did not connect across the pair\n");
        return 1;
    }

    Phase* measuring = nullptr;
    monitor->onClockTelegram = [&](double latenessMs) {
        if (measuring)
            measuring->lateness.push_back(latenessMs);
    };
    const auto measure = [&](Phase& phase, const std::function<bool()>& over) {
        const Monitor::Summary before = monitor->Totals();
        QElapsedTimer wall;
        wall.start();
        measuring = &phase;
        WaitUntil(over, seconds * 4000);
        measuring = nullptr;
        phase.seconds = wall.elapsed() / 1000.0;
        const Monitor::Summary& after = monitor->Totals();
        phase.early = after.early - before.early;
        phase.skipped = after.skippedSeconds - before.skippedSeconds;
        phase.repeated = after.repeated - before.repeated;
    };

    Phase quiet("quiet");
    QElapsedTimer quietTime;
    quietTime.start();
    measure(quiet, [&] { return quietTime.elapsed() >= seconds * 1000; });

    Phase churn("namespaces made and deleted");
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        auto& process = workers.emplace_back(std::make_unique<QProcess>());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start("bash", {"-c", ChurnScript(worker, perWorker)});
        process->waitForStarted();
    }
    QElapsedTimer churnTime;
    churnTime.start();
    // The phase's whole time: the kernel deletes a namespace's pairs after
    // its last process has ended, on its own time and under the same lock.
    measure(churn, [&] { return churnTime.elapsed() >= seconds * 1000; });
    for (auto& process : workers) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    clock.Stop();

    std::printf("\nclock telegrams across a veth pair, lateness after the second begins, ms; "
                "%d workers, %d namespaces each of %d veth pairs\n",
                kWorkers, perWorker, kPairsPerNamespace);
    std::printf("%-28s %5s %8s %8s %8s %6s %6s %8s %8s %6s\n", "", "n", "p50", "p99", "max", ">100",
                "early", "skipped", "repeated", "s");
    Print(quiet);
    Print(churn);
    std::printf("target: none more than %.0f ms late, under churn as when quiet\n", kLateMs);
    for (const Phase* phase : {&quiet, &churn}) {
        if (phase->lateness.empty() || phase->early > 0 || phase->repeated > 0) {
            std::printf("verdict: FAILED: %s: telegrams early, repeated or none\n", phase->name);
            return 1;
        }
    }
    return 0;
}
