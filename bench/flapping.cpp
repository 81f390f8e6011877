// SPDX-License-Identifier: MIT
// 9. A server that accepts every connection and resets it at once, as one
// that crashes at the log-on behind a supervisor: the clock connects again a
// second after each loss. How many lines does its bus log write, in the
// first 30 s and after them? Written one by one, each cycle would be two.
//
// Usage: bench_flapping [seconds]   (default 120)

#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSettleSeconds = 30;
constexpr const char* kBusCategory = " velmora.bus: ";

QList<QByteArray> BusLines(const QString& file) {
    QFile log(file);
    QList<QByteArray> lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains(kBusCategory))
            lines << line;
    }
    return lines;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(kSettleSeconds + 1, std::atoi(argv[1])) : 120;
    QCoreApplication application(argc, argv);
    if (!BeginInPrivateNetwork("bench_flapping", "make bench"))
        return 1;

    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    if (listener < 0)
        return 1;
    int accepted = 0;
    QSocketNotifier incoming(listener, QSocketNotifier::Read);
    QObject::connect(&incoming, &QSocketNotifier::activated, [&] {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        ++accepted;
        // Closed with linger 0: a reset, not an orderly close.
        const linger reset{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection);
    });

    QTemporaryDir directory;
    const QString logFile = directory.filePath("clock.log");
    ClockProcess clock;
    clock.KeepLog(logFile, "velmora.*=false;velmora.bus=true");
    if (!clock.Start(ntohs(address.sin_port))) {
        std::fprintf(stderr, "bench_flapping: the clock did not start\n");
        return 1;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    WaitUntil([&] { return elapsed.elapsed() >= kSettleSeconds * 1000; }, kSettleSeconds * 1000);
    const qsizetype settled = BusLines(logFile).size();
    const int acceptedSettled = accepted;
    WaitUntil([&] { return elapsed.elapsed() >= seconds * 1000; }, seconds * 1000);
    clock.Stop();
    close(listener);

    const QList<QByteArray> lines = BusLines(logFile);
    std::printf("server resets every connection, %d s: %d connections, %lld bus log lines\n",
                seconds, accepted, static_cast<long long>(lines.size()));
    std::printf("first %d s: %d connections, %lld lines\n", kSettleSeconds, acceptedSettled,
                static_cast<long long>(settled));
    std::printf("after them: %d connections, %lld lines%s\n", accepted - acceptedSettled,
                static_cast<long long>(lines.size() - settled), lines.size() > settled ? ":" : "");
    for (qsizetype i = settled; i < lines.size(); ++i)
        std::printf("  %s\n", lines[i].constData());
    std::printf("the lines of the first %d s:\n", kSettleSeconds);
    for (qsizetype i = 0; i < settled; ++i)
        std::printf("  %s\n", lines[i].constData());
    return 0;
}
