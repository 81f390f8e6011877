// SPDX-License-Identifier: MIT
// The clock over hours: the real program in mode NEU against the bus monitor
// on loopback. Every second must bring exactly one clock telegram, none
// early, skipped or repeated, and the clock's resident memory must stay flat.
// Prints a line every ten minutes and a table at the end. Not part of
// `make bench`: run it with `make soak` (SOAK_SECONDS=3600 by default).
//
// Usage: bench_soak [seconds]   (default 3600)

#include "bench/MonitoredClock.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kReportEveryS = 600;

struct Sample {
    double atS;
    long rssKiB;
};

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3600;
    QCoreApplication application(argc, argv);
    PrintMachine();

    MonitoredClock bus;
    if (!bus.Start())
        return 1;
    Monitor& monitor = bus.monitor;
    ClockProcess& clock = bus.clock;
    if (!WaitUntil([&] { return monitor.Totals().clockTelegrams >= 2; }, 3000)) {
        std::fprintf(stderr, "the clock sends no telegrams\n");
        return 1;
    }
    // Counted from the second telegram on: the first may come from a tick
    // that found the connection newly up.
    const Monitor::Summary start = monitor.Totals();
    std::vector<double> lateness;
    monitor.onClockTelegram = [&](double latenessMs) { lateness.push_back(latenessMs); };
    QElapsedTimer wall;
    wall.start();
    std::vector<Sample> samples{{0, UsageOf(clock.Pid()).rssKiB}};
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double at = wall.elapsed() / 1000.0;
        samples.push_back({at, UsageOf(clock.Pid()).rssKiB});
        if (static_cast<int>(at) % kReportEveryS < 10) {
            const Monitor::Summary& now = monitor.Totals();
            std::printf("%6.0f s: %d telegrams, RSS %.1f MiB, early %d, skipped %d, repeated %d\n",
                        at, now.clockTelegrams - start.clockTelegrams,
                        samples.back().rssKiB / 1024.0, now.early - start.early,
                        now.skippedSeconds - start.skippedSeconds, now.repeated - start.repeated);
            std::fflush(stdout);
        }
    });
    sampler.start(10000);
    WaitUntil([] { return false; }, seconds * 1000);
    samples.push_back({wall.elapsed() / 1000.0, UsageOf(clock.Pid()).rssKiB});
    const ProcessUsage usage = UsageOf(clock.Pid());

    const Monitor::Summary& end = monitor.Totals();
    const int telegrams = end.clockTelegrams - start.clockTelegrams;
    const double elapsed = wall.elapsed() / 1000.0;
    const auto [least, most] =
        std::minmax_element(samples.begin(), samples.end(),
                            [](const Sample& a, const Sample& b) { return a.rssKiB < b.rssKiB; });
    std::printf("\nsoak: %.0f s, mode NEU, loopback\n", elapsed);
    std::printf("clock telegrams %d in %.0f s, early %d, skipped %d s, repeated %d, "
                "connections %d\n",
                telegrams, elapsed, end.early - start.early,
                end.skippedSeconds - start.skippedSeconds, end.repeated - start.repeated,
                end.connections);
    std::printf("lateness: p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms, max %.2f ms\n",
                Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 0.999),
                Percentile(lateness, 1.0));
    std::printf("clock RSS: first %.1f MiB, last %.1f MiB, least %.1f, most %.1f MiB "
                "(%zu samples), peak %.1f MiB; CPU %.2f s\n",
                samples.front().rssKiB / 1024.0, samples.back().rssKiB / 1024.0,
                least->rssKiB / 1024.0, most->rssKiB / 1024.0, samples.size(),
                usage.peakRssKiB / 1024.0, usage.cpuSeconds);
    return 0;
}
