// SPDX-License-Identifier: MIT
// 8. The bus monitor under a flood of clock telegrams: does its memory stay
// flat when something sends far more than one telegram a second? The program
// runs as shipped (or the one named), its lines to /dev/null. A client on
// loopback sends well-formed telegrams naming the current second as fast as
// the monitor takes them, for a while; the monitor's resident memory is read
// before, every second and after.
//
// The memory is a figure to read; the bench fails (exit status 1) only when
// the monitor closed the connection under the flood.
//
// Usage: bench_monitor_memory [seconds [monitor program]]   (default 20, the built one)

#include "bench/BenchSupport.h"
#include "tools/monitor/Monitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port nobody listens on now, for the monitor to take.
quint16 FreePort() {
    sockaddr_in address{};
    const int probe = ListenOnLoopback(address);
    if (probe < 0)
        return 0;
    close(probe);
    return ntohs(address.sin_port);
}

// A connection to the port on loopback once something listens there.
int ConnectWhenListening(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 250; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        usleep(20000);
    }
    return -1;
}

// A thousand clock telegrams naming the current second.
QByteArray Telegrams() {
    const qint64 second = Monitor::LocalMicrosOfDay() / 1000000;
    const QByteArray one = QString::asprintf("UHR:%02lld:%02lld:%02lld\r\n", second / 3600,
                                             second / 60 % 60, second % 60)
                               .toLatin1();
    return one.repeated(1000);
}

bool WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n =
            write(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const QString program = argc > 2 ? QString(argv[2]) : QString(MONITOR_PROGRAM);
    QCoreApplication application(argc, argv);
    PrintMachine();

    const quint16 port = FreePort();
    QProcess monitor;
    monitor.setStandardOutputFile(QProcess::nullDevice());
    monitor.setStandardErrorFile(QProcess::nullDevice());
    monitor.start(program, {"--port", QString::number(port)});
    const int fd = monitor.waitForStarted() ? ConnectWhenListening(port) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "the monitor did not listen on port %u\n", port);
        return 1;
    }
    const long startKiB = UsageOf(monitor.processId()).rssKiB;

    QElapsedTimer wall;
    wall.start();
    qint64 telegrams = 0;
    qint64 nextSampleMs = 1000;
    long mostKiB = startKiB;
    bool closed = false;
    while (wall.elapsed() < seconds * 1000) {
        if (!WriteAll(fd, Telegrams())) {
            std::fprintf(stderr, "the monitor closed the connection\n");
            closed = true;
            break;
        }
        telegrams += 1000;
        if (wall.elapsed() >= nextSampleMs) {
            mostKiB = std::max(mostKiB, UsageOf(monitor.processId()).rssKiB);
            nextSampleMs += 1000;
        }
    }
    const double elapsed = wall.elapsed() / 1000.0;
    // What was sent is read before the last look.
    shutdown(fd, SHUT_WR);
    char ignored = 0;
    while (read(fd, &ignored, 1) > 0) {
    }
    close(fd);
    const ProcessUsage end = UsageOf(monitor.processId());
    EndProcess(monitor);

    std::printf("\n8. The bus monitor flooded with clock telegrams on loopback, %.0f s\n", elapsed);
    std::printf("program: %s\n", qPrintable(program));
    std::printf("clock telegrams sent: %lld (%.0f a second)\n", telegrams, telegrams / elapsed);
    std::printf("monitor resident memory: %.1f MiB at start, %.1f MiB at end, at most %.1f MiB "
                "(peak %.1f MiB)\n",
                startKiB / 1024.0, end.rssKiB / 1024.0, std::max(mostKiB, end.rssKiB) / 1024.0,
                end.peakRssKiB / 1024.0);
    std::printf("No target: the memory should stay flat however many telegrams come.\n");
    if (closed) {
        std::printf("verdict: FAILED: the monitor closed the connection under the flood\n");
        return 1;
    }
    return 0;
}
