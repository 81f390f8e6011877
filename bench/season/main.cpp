// SPDX-License-Identifier: MIT
// A season in minutes: the clock's window, in this process, driven faster
// than its own pace through what months bring, phase by phase: connections
// made and lost, discovery datagrams, name lookups, address and link
// changes, while its second timer ticks throughout. Each phase prints its
// resident memory, descriptors, threads, CPU and log lines at the start,
// after its warm-up and at the end; the bench fails when any phase grew
// after its warm-up. Neither `make test` nor `make bench` runs it: run it with
// `make soak SOAK_MODE=season`.
//
// Usage: bench_season [scale]   (default 1: the full counts; 0.1 a tenth)

#include "bench/BenchSupport.h"
#include "bench/season/PhaseReport.h"
#include "bench/season/Season.h"
#include "bench/season/SelfUsage.h"
#include "tests/support/ResolverFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// The resolver waits a second for a name server that does not answer, once.
const QByteArray kResolvConf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
const QByteArray kNsswitchConf = "hosts: files dns\n";
const QByteArray kHosts = "127.0.0.1 localhost\n";

long Scaled(long count, double scale) {
    return std::max(10L, static_cast<long>(count * scale));
}

} // namespace

int main(int argc, char* argv[]) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!BeginInPrivateNetwork("bench_season", "make soak SOAK_MODE=season"))
        return 1;
    // Before any thread is made, so that the resolver's threads see them too.
    QTemporaryDir files;
    if (const QString error = UseResolverFiles(files.path(), kResolvConf, kNsswitchConf, kHosts);
        !error.isEmpty()) {
        std::fprintf(stderr, "bench_season: resolver files: %s\n", qPrintable(error));
        return 1;
    }
    QApplication application(argc, argv);
    CountLogLines();
    Season season;
    QElapsedTimer wall;
    wall.start();
    // The window settles: its first tick, its first reading of the system.
    PumpFor(1500);
    const long ticksBefore = season.ticks;
    const double startedAt = wall.elapsed() / 1000.0;

    PhaseReport cycles("connect/log-on/loss", Scaled(100000, scale));
    PhaseReport searching("datagrams, searching", Scaled(500000, scale));
    PhaseReport connected("datagrams, connected", Scaled(500000, scale));
    PhaseReport lookups("name lookups", Scaled(100000, scale));
    PhaseReport changes("address/link changes", Scaled(10000, scale));
    PhaseReport* const phases[] = {&cycles, &searching, &connected, &lookups, &changes};

    std::printf("season: scale %.3g\n", scale);
    std::fflush(stdout);
    RunCycles(season, cycles, Scaled(100000, scale));
    cycles.PrintRow();
    std::fflush(stdout);
    RunDiscovery(season, searching, connected, Scaled(1000000, scale));
    searching.PrintRow();
    connected.PrintRow();
    std::fflush(stdout);
    RunLookups(season, lookups, Scaled(100000, scale));
    lookups.PrintRow();
    std::fflush(stdout);
    RunNetworkChanges(season, changes, Scaled(10000, scale));
    changes.PrintRow();

    const double seconds = wall.elapsed() / 1000.0 - startedAt;
    const long ticks = season.ticks - ticksBefore;
    std::printf("\n");
    PhaseReport::PrintHeader();
    bool grew = false;
    for (const PhaseReport* phase : phases) {
        phase->PrintRow();
        grew = grew || phase->Grew();
    }
    for (const PhaseReport* phase : phases)
        phase->PrintNotes();
    std::printf("second timer: %ld ticks in %.1f s of phases (%ld seconds began)\n", ticks, seconds,
                static_cast<long>(seconds));
    std::printf("verdict: %s\n", grew ? "something grew after its warm-up" : "flat");
    return grew ? 1 : 0;
}
