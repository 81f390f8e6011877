// SPDX-License-Identifier: MIT
// The clock over hours: the real program in mode NEU against the bus monitor
// on loopback. Every second must bring exactly one clock telegram, none
// early, skipped or repeated, and the clock's resident memory must stay flat
// after its warm-up. Prints a line every ten minutes and a table at the end,
// then its verdict; exits 1, saying why in one line, when the clock broke
// either promise. Not part of `make bench`: run it with `make soak`
// (SOAK_SECONDS=3600 by default).
//
// Usage: bench_soak [seconds]   (default 3600)

#include "bench/MonitoredClock.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kReportEveryS = 600;
constexpr int kSampleEveryMs = 10000;
// The first tenth of the run, as in the season's phases, is the warm-up: the
// window's first paints, the fonts and the connection's buffers take their
// memory then. Growth is counted from the first sample after it.
constexpr int kWarmUpShare = 10;
// How far resident memory may rise after the warm-up and still count as
// flat. The allocator keeps up to 128 KiB free at the top of its heap before
// it gives memory back, so the figure swings by that much with nothing kept;
// twice that is the bound the season's phases use too. A clock that kept
// 100 bytes a telegram would pass it within an hour (352 KiB); the hour's
// soak in docs/performance.md stayed on one figure in all 362 samples.
constexpr long kFlatSlackKiB = 256;

struct Sample {
    double atS;
    long rssKiB;
};

// What broke the promises, for the verdict's one line; empty: none.
QStringList Broken(const Monitor::Summary& from, const Monitor::Summary& to, double elapsed,
                   long growthKiB) {
    QStringList broken;
    const int early = to.early - from.early;
    const int skipped = to.skippedSeconds - from.skippedSeconds;
    const int repeated = to.repeated - from.repeated;
    // Seconds after the last telegram are skipped too, though no telegram
    // after them tells the monitor so: a clock that stopped sending.
    const int silent =
        static_cast<int>(elapsed) - 1 - (to.clockTelegrams - from.clockTelegrams) - skipped;
    if (early > 0)
        broken << QString("%1 early").arg(early);
    if (skipped > 0)
        broken << QString("%1 s skipped").arg(skipped);
    if (repeated > 0)
        broken << QString("%1 repeated").arg(repeated);
    if (silent > 0)
        broken << QString("%1 s without a telegram at the end").arg(silent);
    if (growthKiB > kFlatSlackKiB)
        broken << QString("resident memory grew %1 KiB after the warm-up (bound %2 KiB)")
                      .arg(growthKiB)
                      .arg(kFlatSlackKiB);
    return broken;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3600;
    QCoreApplication application(argc, argv);
    PrintMachine();

    MonitoredClock bus;
    // Counted from the second telegram on: the first may come from a tick
    // that found the connection newly up.
    if (!bus.Start() || !bus.WaitForTelegrams(2, 3000))
        return 1;
    Monitor& monitor = bus.monitor;
    const Monitor::Summary start = monitor.Totals();
    std::vector<double> lateness;
    monitor.onClockTelegram = [&](double latenessMs) { lateness.push_back(latenessMs); };
    QElapsedTimer wall;
    wall.start();
    const qint64 pid = bus.clock.Pid();
    std::vector<Sample> samples{{0, UsageOf(pid).rssKiB}};
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double at = wall.elapsed() / 1000.0;
        samples.push_back({at, UsageOf(pid).rssKiB});
        if (static_cast<int>(at) % kReportEveryS < kSampleEveryMs / 1000) {
            const Monitor::Summary& now = monitor.Totals();
            std::printf("%6.0f s: %d telegrams, RSS %.1f MiB, early %d, skipped %d, repeated %d\n",
                        at, now.clockTelegrams - start.clockTelegrams,
                        samples.back().rssKiB / 1024.0, now.early - start.early,
                        now.skippedSeconds - start.skippedSeconds, now.repeated - start.repeated);
            std::fflush(stdout);
        }
    });
    sampler.start(kSampleEveryMs);
    WaitUntil([] { return false; }, seconds * 1000);
    samples.push_back({wall.elapsed() / 1000.0, UsageOf(pid).rssKiB});
    const ProcessUsage usage = UsageOf(pid);

    const Monitor::Summary& end = monitor.Totals();
    const int telegrams = end.clockTelegrams - start.clockTelegrams;
    const double elapsed = wall.elapsed() / 1000.0;
    const auto bySize = [](const Sample& a, const Sample& b) { return a.rssKiB < b.rssKiB; };
    const auto [least, most] = std::minmax_element(samples.begin(), samples.end(), bySize);
    const double warmUpS = static_cast<double>(seconds) / kWarmUpShare;
    const auto warm = std::find_if(samples.begin(), samples.end(),
                                   [&](const Sample& s) { return s.atS >= warmUpS; });
    const long growthKiB = std::max_element(warm, samples.end(), bySize)->rssKiB - warm->rssKiB;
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
    std::printf("after the warm-up (%.0f s, %.1f MiB): grew at most %ld KiB (bound %ld KiB)\n",
                warm->atS, warm->rssKiB / 1024.0, growthKiB, kFlatSlackKiB);
    const QStringList broken = Broken(start, end, elapsed, growthKiB);
    if (!broken.isEmpty()) {
        std::printf("verdict: FAILED: %s\n", qPrintable(broken.join(", ")));
        return 1;
    }
    std::printf("verdict: one telegram every second, none early, skipped or repeated; memory "
                "flat\n");
    return 0;
}
