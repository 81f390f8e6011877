// SPDX-License-Identifier: MIT
// The discovery flood at line rate: one sender on the far host pushes
// replies as fast as it can, naming a port where nothing listens there.
#include "bench/reply_flood/Datagrams.h"
#include "bench/reply_flood/NamespaceCounters.h"
#include "bench/reply_flood/Scenarios.h"

#include "bench/BenchSupport.h"

#include <cstdio>

namespace {

// The clock probes once a second while it searches and tries each answer
// once: about one attempt a probe.
constexpr long kMostAttemptsSearching = 10;
constexpr double kMostCpuPercent = 20;
constexpr double kMostP99Ms = 20;

// What one flood at line rate cost the clock, and what the kernel counted.
struct FloodFigures {
    double seconds = 0;
    double cpuPercent = 0; // of one core
    long sent = 0;
    Counters used;
};

// Floods the clock with replies naming the closed port for `floodSeconds`.
FloodFigures Flood(FarSide& far, Scenario& run, int floodSeconds) {
    const Counters before = ReadCounters();
    const ProcessUsage usageBefore = UsageOf(run.clock.Pid());
    QElapsedTimer flooding;
    flooding.start();
    ReplyFlood flood(far.plainSocket, run.clockAt, far.refusedReply, 0);
    Idle(floodSeconds * 1000);
    flood.Stop();
    FloodFigures figures;
    figures.seconds = flooding.elapsed() / 1000.0;
    const ProcessUsage usageAfter = UsageOf(run.clock.Pid());
    figures.used = ReadCounters() - before;
    figures.cpuPercent = (usageAfter.cpuSeconds - usageBefore.cpuSeconds) / figures.seconds * 100;
    figures.sent = flood.Sent();
    return figures;
}

} // namespace

bool RunFloodWhileSearching(FarSide& far, int floodSeconds) {
    Scenario run(far);
    if (!run.Start(QByteArray(), "b"))
        return false;
    const qsizetype probesBefore = far.responder->probes.size();
    const FloodFigures flood = Flood(far, run, floodSeconds);
    const double seconds = flood.seconds;
    const Counters& used = flood.used;
    const qsizetype probesDuring = far.responder->probes.size() - probesBefore;
    far.watch = nullptr;
    const qsizetype logLines = run.clock.Log().size();
    const bool running = run.clock.Running();
    run.clock.Stop();

    const double cpu = flood.cpuPercent;
    std::printf("\nb. %.1f s of replies as fast as one sender goes, from %s (on the probe's "
                "subnet) naming port %u, where nothing listens there; no server answers\n",
                seconds, SecondHost::kThereAddress, far.closedPort);
    std::printf("   sent %ld (%.0f a second), read by the clock %ld (%.0f a second), refused "
                "by its full buffer %ld, the rest (%ld) in the buffer at the end; probes "
                "%lld during the flood and 1 just before; clock log: %lld lines%s\n",
                flood.sent, flood.sent / seconds, used.datagramsRead, used.datagramsRead / seconds,
                used.bufferDropped, flood.sent - used.datagramsRead - used.bufferDropped,
                static_cast<long long>(probesDuring), static_cast<long long>(logLines),
                running ? "" : "; THE CLOCK HAS ENDED");
    std::vector<Row>& rows = far.rows;
    rows.push_back({"b", QString("connection attempts in %1 s").arg(Number(seconds, 1)),
                    QString::number(used.activeOpens), "<= 10",
                    used.activeOpens <= kMostAttemptsSearching, true});
    rows.push_back(
        {"b", "clock CPU, % of one core", Number(cpu, 1) + " %", "< 20 %", cpu < kMostCpuPercent});
    rows.push_back({"b", "datagrams sent / read by the clock",
                    QString("%1 / %2").arg(flood.sent).arg(used.datagramsRead), "", true});
    rows.push_back(
        {"b", "clock still running at the end", running ? "yes" : "no", "yes", running, true});
    return true;
}

bool RunFloodWhileConnected(FarSide& far, int floodSeconds) {
    Monitor& monitor = *far.monitor;
    // Every telegram's lateness, in the order they came.
    std::vector<double> all;
    monitor.onClockTelegram = [&all](double latenessMs) { all.push_back(latenessMs); };
    Scenario run(far);
    MonitorWatch& seen = run.seen;
    const int logOns = monitor.Totals().logOns;
    if (!run.Start(far.serverReply, "c"))
        return false;
    if (!WaitUntil([&] { return monitor.Totals().logOns > logOns; }, 5000)) {
        std::fprintf(stderr, "c: the clock did not find the server\n");
        return false;
    }
    // A few seconds without the flood, to set its figures beside.
    const std::size_t firstQuiet = all.size();
    int telegrams = monitor.Totals().clockTelegrams;
    if (!WaitUntil([&] { return monitor.Totals().clockTelegrams >= telegrams + 4; }, 7000)) {
        std::fprintf(stderr, "c: the clock sends no telegrams\n");
        return false;
    }
    const std::size_t firstFlooded = all.size();
    const std::size_t connections = seen.connectedAtMs.size();
    const FloodFigures flood = Flood(far, run, floodSeconds);
    const double seconds = flood.seconds;
    const Counters& used = flood.used;
    const std::vector<double> quiet(all.begin() + static_cast<long>(firstQuiet),
                                    all.begin() + static_cast<long>(firstFlooded));
    const std::vector<double> during(all.begin() + static_cast<long>(firstFlooded), all.end());
    telegrams = monitor.Totals().clockTelegrams;
    Idle(1200);
    const bool stayed = seen.connectedAtMs.size() == connections && seen.disconnections == 0 &&
                        monitor.Totals().clockTelegrams > telegrams;
    far.watch = nullptr;
    monitor.onClockTelegram = nullptr;
    const qsizetype logLines = run.clock.Log().size();
    run.clock.Stop();

    const double cpu = flood.cpuPercent;
    const Percentiles flooded(during);
    const Percentiles calm(quiet);
    std::printf("\nc. %.1f s of the same flood while the clock is connected to the real "
                "server\n",
                seconds);
    std::printf("   sent %ld (%.0f a second), read by the clock %ld, refused by its full "
                "buffer %ld; %zu telegrams during the flood; before it, %zu telegrams "
                "p50 %.1f ms, max %.1f ms; clock log: %lld lines\n",
                flood.sent, flood.sent / seconds, used.datagramsRead, used.bufferDropped,
                during.size(), quiet.size(), calm.p50, calm.max, static_cast<long long>(logLines));
    std::vector<Row>& rows = far.rows;
    rows.push_back(
        {"c", "clock CPU, % of one core", Number(cpu, 1) + " %", "< 20 %", cpu < kMostCpuPercent});
    rows.push_back(
        {"c", "telegram lateness p50 / p99 / max",
         QString("%1 / %2 / %3 ms")
             .arg(Number(flooded.p50, 1), Number(flooded.p99, 1), Number(flooded.max, 1)),
         "p99 <= 20 ms", !during.empty() && flooded.p99 <= kMostP99Ms});
    rows.push_back({"c", "telegrams during the flood", QString::number(during.size()), "> 0",
                    !during.empty(), true});
    rows.push_back({"c", "connection stayed", stayed ? "yes" : "no", "yes", stayed, true});
    rows.push_back({"c", "connection attempts during the flood", QString::number(used.activeOpens),
                    "0", used.activeOpens == 0, true});
    return true;
}
