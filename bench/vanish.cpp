// SPDX-License-Identifier: MIT
// 6. The server's host vanishes (its address goes away: nothing answers,
// nothing resets) for a random 1 to 8 s and comes back, again and again.
// How long until the clock shows the loss, how late is the latest telegram
// that reaches the server, and how long after the host answers again is the
// clock logged on? A telegram unacknowledged shortly before its second ends
// costs the connection, so that no telegram arrives more than 1 s late; an
// outage that begins and ends between two telegrams may leave the
// connection standing.
//
// Usage: bench_vanish [outages]   (default 10)

#include "bench/MonitoredClock.h"
#include "tests/support/RunningClock.h"
#include "tests/support/SecondHost.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/Statistics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

namespace {

void PrintFigure(const char* name, const std::vector<double>& values, const char* unit) {
    if (values.empty()) {
        std::printf("%-44s %s\n", name, "none");
        return;
    }
    std::printf("%-44s p50 %7.0f %s   max %7.0f %s   (%zu)\n", name, Percentile(values, 0.5), unit,
                *std::max_element(values.begin(), values.end()), unit, values.size());
}

} // namespace

int main(int argc, char* argv[]) {
    const int outages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QApplication qtApplication(argc, argv);
    // The second host replaces the default route: only where nothing can
    // leave the machine.
    if (!BeginInPrivateNetwork("bench_vanish", "make bench"))
        return 1;

    SecondHost host;
    std::unique_ptr<Monitor> monitor;
    if (!ServeFromSecondHost(host, monitor))
        return 1;
    // Every telegram's lateness, for its median beside the greatest.
    std::vector<double> lateness;
    monitor->onClockTelegram = [&](double latenessMs) { lateness.push_back(latenessMs); };
    RunningClock clock;
    clock.Start(zmNeu, SecondHost::kThereAddress, std::to_string(monitor->Port()));
    QString error;
    auto setPresent = [&](bool present) {
        error = host.SetPresent(present);
        return error.isEmpty();
    };

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> outageMs(1000, 8000);
    std::vector<double> noticedMs, loggedOnMs;
    int survived = 0;
    for (int i = 0; i < outages; ++i) {
        const int telegrams = monitor->Totals().clockTelegrams;
        if (!WaitUntil([&] { return monitor->Totals().clockTelegrams >= telegrams + 2; }, 10000)) {
            std::fprintf(stderr, "no telegrams before outage %d\n", i + 1);
            return 1;
        }
        const int connections = monitor->Totals().connections;
        const int closes = clock.statusLog.count("ZLV-Bus aus!");
        QElapsedTimer gone;
        gone.start();
        if (!setPresent(false))
            break;
        const int length = outageMs(random);
        qint64 noticed = -1;
        WaitUntil(
            [&] {
                if (noticed < 0 && clock.statusLog.count("ZLV-Bus aus!") > closes)
                    noticed = gone.elapsed();
                return gone.elapsed() >= length;
            },
            length + 1000);
        if (noticed >= 0)
            noticedMs.push_back(static_cast<double>(noticed));
        QElapsedTimer back;
        back.start();
        if (!setPresent(true))
            break;
        const int before = monitor->Totals().clockTelegrams;
        WaitUntil(
            [&] {
                return monitor->Totals().connections > connections ||
                       (noticed < 0 && monitor->Totals().clockTelegrams >= before + 2);
            },
            10000);
        if (monitor->Totals().connections > connections)
            loggedOnMs.push_back(static_cast<double>(back.elapsed()));
        else
            ++survived;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ip: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("\n6. The server's host vanishes %d times for 1 to 8 s, over a veth pair\n",
                outages);
    PrintFigure("host gone to \"ZLV-Bus aus!\"", noticedMs, "ms");
    PrintFigure("host back to logged on again", loggedOnMs, "ms");
    PrintFigure("lateness of every telegram received", lateness, "ms");
    std::printf("%-44s %d\n", "outages the connection outlived", survived);
    std::printf("%-44s %d\n", "message boxes", static_cast<int>(clock.boxes.seen().size()));
    std::printf("Targets: loss shown within 2 s, no telegram more than 1 s late, logged on\n"
                "within 2 s after the host answers.\n");
    return 0;
}
