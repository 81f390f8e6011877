// SPDX-License-Identifier: MIT
// 5. The server goes away and comes back, again and again: how long after it
// listens again does the clock's log-on arrive? The clock retries once a
// second, so the answer lies between nothing and a little over a second,
// depending on where in the clock's retry the server comes back; the pauses
// are random so that every phase is met.
//
// Usage: bench_reconnect [restarts]   (default 20)

#include "bench/BenchSupport.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;
const QByteArray kLogOn = "ID:UHR,Uhr\r\n";

// Accepts the clock and reads until its log-on is in; the connection, or -1.
int AcceptLogOn(int listener, int timeoutMs) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1)
        return -1;
    const int connection = accept(listener, nullptr, nullptr);
    QByteArray received;
    while (!received.contains(kLogOn)) {
        pollfd readable{connection, POLLIN, 0};
        char buffer[256];
        const ssize_t n =
            poll(&readable, 1, timeoutMs) == 1 ? recv(connection, buffer, sizeof buffer, 0) : 0;
        if (n <= 0) {
            close(connection);
            return -1;
        }
        received.append(buffer, n);
    }
    return connection;
}

} // namespace

int main(int argc, char* argv[]) {
    const int restarts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QCoreApplication application(argc, argv);
    PrintMachine();

    sockaddr_in address{};
    int listener = ListenOnLoopback(address);
    ClockProcess clock;
    if (listener < 0 || !clock.Start(ntohs(address.sin_port))) {
        std::fprintf(stderr, "cannot start the server or the clock\n");
        return 1;
    }
    int connection = AcceptLogOn(listener, 5000);
    std::mt19937 generator(4711);
    std::uniform_int_distribution<int> pauseMs(200, 1800);
    std::vector<double> delays;
    for (int i = 0; i < restarts && connection >= 0; ++i) {
        // The server ends: listener and connection go at once.
        close(connection);
        close(listener);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(generator)));
        listener = ListenOnLoopback(address);
        const auto listening = Steady::now();
        connection = listener < 0 ? -1 : AcceptLogOn(listener, 5000);
        if (connection >= 0)
            delays.push_back(std::chrono::duration<double>(Steady::now() - listening).count());
    }
    clock.Stop();

    std::printf("\n5. reconnect: the server ended and came back %d times, loopback\n", restarts);
    if (delays.size() != static_cast<std::size_t>(restarts))
        std::printf("the clock came back only %zu times\n", delays.size());
    const double max = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    std::printf(
        "from listening again to the log-on: p50 %.3f s, max %.3f s (target max <= 1.1 s)\n",
        Percentile(delays, 0.5), max);
    if (connection >= 0)
        close(connection);
    if (listener >= 0)
        close(listener);
    return 0;
}
