// SPDX-License-Identifier: MIT
// The clock's two promises, measured on the real program: every telegram
// leaves right after its second begins, and the clock costs next to nothing.
//
// The clock runs in mode NEU against the bus monitor on loopback (in this
// process, which does nothing else), first on an idle machine, then with one
// busy process per core. While idle, a minimal Qt program that shows the time
// in a label runs beside it, for its processor time and memory.
//
// Lateness and cost are figures to read; the bench fails (exit status 1)
// only when a telegram came early, a second was skipped or repeated, or
// telegrams due in a phase did not come.
//
// Usage: bench_lateness [telegrams per phase]   (default 60)

#include "bench/MonitoredClock.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <thread>

namespace {

struct Phase {
    explicit Phase(const char* phaseName) : name(phaseName) {}
    const char* name;
    std::vector<double> lateness;
    int early = 0;
    int skipped = 0;
    int repeated = 0;
    int missing = 0; // of the telegrams due in the phase's time
};

// The counts broken: telegrams early, skipped, repeated or missing. Their
// lateness is a figure to read, never a verdict: it depends on the machine.
bool Broken(const Phase& p) {
    return p.early > 0 || p.skipped > 0 || p.repeated > 0 || p.missing > 0;
}

void PrintPhase(const Phase& p) {
    const double max =
        p.lateness.empty() ? 0 : *std::max_element(p.lateness.begin(), p.lateness.end());
    std::printf("%-22s %5zu %8.2f %8.2f %8.2f %6d %8d %9d\n", p.name, p.lateness.size(),
                Percentile(p.lateness, 0.5), Percentile(p.lateness, 0.99), max, p.early, p.skipped,
                p.repeated);
}

} // namespace

int main(int argc, char* argv[]) {
    const int perPhase = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    QCoreApplication application(argc, argv);
    PrintMachine();

    MonitoredClock bus;
    if (!bus.Start())
        return 1;
    Monitor& monitor = bus.monitor;
    ClockProcess& clock = bus.clock;
    QProcess reference;
    reference.setStandardErrorFile(QProcess::nullDevice());
    reference.start(REFERENCE_PROGRAM, {});
    reference.waitForStarted();
    // Both are up and settled once the first telegram is in.
    if (!bus.WaitForTelegrams(1, 3000))
        return 1;

    // The phase under way takes each telegram's lateness.
    Phase* measuring = nullptr;
    monitor.onClockTelegram = [&](double latenessMs) {
        if (measuring)
            measuring->lateness.push_back(latenessMs);
    };
    const auto measure = [&](Phase& phase) {
        const Monitor::Summary before = monitor.Totals();
        const int until = before.clockTelegrams + perPhase;
        measuring = &phase;
        WaitUntil([&] { return monitor.Totals().clockTelegrams >= until; }, (perPhase + 5) * 1000);
        measuring = nullptr;
        const Monitor::Summary& after = monitor.Totals();
        phase.missing = until - after.clockTelegrams;
        phase.early = after.early - before.early;
        phase.skipped = after.skippedSeconds - before.skippedSeconds;
        phase.repeated = after.repeated - before.repeated;
    };

    Phase idle("idle");
    const ProcessUsage clockBefore = UsageOf(clock.Pid());
    const ProcessUsage referenceBefore = UsageOf(reference.processId());
    QElapsedTimer wall;
    wall.start();
    measure(idle);
    const double seconds = wall.elapsed() / 1000.0;
    const ProcessUsage clockAfter = UsageOf(clock.Pid());
    const ProcessUsage referenceAfter = UsageOf(reference.processId());
    reference.kill();
    reference.waitForFinished();

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    Phase loaded("busy on every core");
    {
        BusyLoad load(static_cast<int>(cores));
        measure(loaded);
    }

    std::printf("\n1. lateness of the clock telegram after its second begins, ms "
                "(mode NEU, loopback)\n");
    std::printf("%-22s %5s %8s %8s %8s %6s %8s %9s\n", "", "n", "p50", "p99", "max", "early",
                "skipped", "repeated");
    PrintPhase(idle);
    PrintPhase(loaded);
    std::printf("targets: p50 <= 1 ms and p99 <= 5 ms idle, p99 <= 20 ms busy; none early, "
                "skipped or repeated\n");
    for (const Phase* phase : {&idle, &loaded}) {
        if (phase->missing > 0)
            std::printf("%s: %d telegrams MISSING\n", phase->name, phase->missing);
    }

    std::printf("\n3. idle cost over %.0f s, connected, side by side\n", seconds);
    std::printf("%-32s %10s %14s %12s\n", "", "CPU s", "peak RSS MiB", "wake-ups/s");
    const double clockCpu = clockAfter.cpuSeconds - clockBefore.cpuSeconds;
    const double referenceCpu = referenceAfter.cpuSeconds - referenceBefore.cpuSeconds;
    const double clockWakeUps = (clockAfter.wakeUps - clockBefore.wakeUps) / seconds;
    const double referenceWakeUps = (referenceAfter.wakeUps - referenceBefore.wakeUps) / seconds;
    std::printf("%-32s %10.3f %14.1f %12.2f\n", "the clock", clockCpu,
                clockAfter.peakRssKiB / 1024.0, clockWakeUps);
    std::printf("%-32s %10.3f %14.1f %12.2f\n", "reference: a label, 1 s timer", referenceCpu,
                referenceAfter.peakRssKiB / 1024.0, referenceWakeUps);
    std::printf("wake-ups a second: %.2f above the reference (target <= 0.3); CPU %.3f s above "
                "it (target <= 0.01 s)\n",
                clockWakeUps - referenceWakeUps, clockCpu - referenceCpu);
    std::printf("clock / reference: memory %.2fx (target <= 1.1x), CPU %.2fx (target <= 1x)\n",
                double(clockAfter.peakRssKiB) / std::max(1L, referenceAfter.peakRssKiB),
                referenceCpu > 0 ? clockCpu / referenceCpu : 0.0);
    if (Broken(idle) || Broken(loaded)) {
        std::printf("verdict: FAILED: telegrams early, skipped, repeated or missing\n");
        return 1;
    }
    return 0;
}
