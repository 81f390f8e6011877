// SPDX-License-Identifier: MIT
// A lossy link: 5% of the packets between the clock and its server are lost,
// each way, for as long as the bench runs. A telegram whose segment or
// acknowledgement is lost is retransmitted; one that is not acknowledged
// before its second ends costs the connection, so that it never arrives
// late. How often does that happen in an hour, how late do telegrams come,
// and how many seconds reach the server?
//
// Usage: bench_lossy_link [seconds] [percent]   (default 600 and 5)
// VELMORA_BENCH_PROGRAM=path/to/velmora measures another build beside it.

#include "bench/MonitoredClock.h"
#include "tests/support/OwnNetwork.h"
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

// On the clock's host, both ways through its card to the server's network.
QStringList LossRules(int percent) {
    const QString loss = QString("numgen random mod 100 < %1 drop").arg(percent);
    return {"add table inet velmora_loss; "
            "add chain inet velmora_loss in { type filter hook input priority 0; }; "
            "add chain inet velmora_loss out { type filter hook output priority 0; }; "
            "add rule inet velmora_loss in iifname \"velmora0\" " +
            loss + "; add rule inet velmora_loss out oifname \"velmora0\" " + loss};
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const int percent = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 100) : 5;
    QCoreApplication application(argc, argv);
    if (!BeginInPrivateNetwork("bench_lossy_link", "make bench-lossy"))
        return 1;
    SecondHost host;
    std::unique_ptr<Monitor> monitor;
    if (!ServeFromSecondHost(host, monitor))
        return 1;
    std::vector<double> lateness;
    monitor->onClockTelegram = [&](double latenessMs) { lateness.push_back(latenessMs); };
    ClockProcess clock;
    if (!clock.Start(monitor->Port(), "NEU", SecondHost::kThereAddress) ||
        !WaitUntil([&] { return monitor->Totals().clockTelegrams >= 2; }, 10000)) {
        std::fprintf(stderr, "bench_lossy_link: the clock did not connect\n");
        return 1;
    }
    if (!Succeeded("nft", RunNetworkTool("nft", LossRules(percent))))
        return 1;
    const Monitor::Summary before = monitor->Totals();
    const std::size_t lateBefore = lateness.size();
    QElapsedTimer lossy;
    lossy.start();
    WaitUntil([&] { return lossy.elapsed() >= seconds * 1000LL; }, seconds * 1000 + 1000);
    const double hours = static_cast<double>(lossy.elapsed()) / 3'600'000.0;
    const Monitor::Summary after = monitor->Totals();
    clock.Stop();

    const std::vector<double> underLoss(lateness.begin() + static_cast<long>(lateBefore),
                                        lateness.end());
    const int reconnects = after.connections - before.connections;
    const int received = after.clockTelegrams - before.clockTelegrams;
    const auto late = std::count_if(underLoss.begin(), underLoss.end(),
                                    [](double ms) { return ms > Monitor::kLateMs; });
    std::printf("\nA link that loses %d%% of its packets each way, for %d s, over a veth pair\n",
                percent, seconds);
    std::printf("%-44s %d (%.1f an hour)\n", "connections lost and made again", reconnects,
                reconnects / hours);
    std::printf("%-44s %d of %d seconds\n", "clock telegrams received", received, seconds);
    std::printf("%-44s %ld\n", "telegrams more than 1 s late", static_cast<long>(late));
    if (!underLoss.empty())
        std::printf("%-44s p50 %.1f ms   p99 %.1f ms   max %.1f ms\n", "lateness",
                    Percentile(underLoss, 0.5), Percentile(underLoss, 0.99),
                    *std::max_element(underLoss.begin(), underLoss.end()));
    std::printf("Targets: no telegram more than 1 s late; few reconnects an hour.\n");
    return 0;
}
