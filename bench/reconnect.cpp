// SPDX-License-Identifier: MIT
// 5. The server goes away and comes back, again and again: how long after it
// listens again does the clock's log-on arrive? The clock retries once a
// second, so the answer lies between nothing and a little over a second,
// depending on where in the clock's retry the server comes back; the pauses
// are random so that every phase is met.
//
// 5b. A name whose first address gets no answer at all (an IPv6 one, as a
// unique local prefix whose router has nothing behind it) and whose second,
// IPv4, is the server: how long does the clock's socket take to connect,
// within the clock's connect time limit? Its first attempt, on a socket of
// its own, and the attempts that follow it on the same socket, as the
// clock's retry makes them.
//
// Times are figures to read. The bench fails (exit status 1) when the clock
// did not come back after a restart, or a connect in 5b failed.
//
// Usage: bench_reconnect [restarts]   (default 20; 0: 5b alone)

#include "bench/BenchSupport.h"
#include "platform/net/AddressResolution.h"
#include "platform/net/TcpClient.h"
#include "tests/support/ResolverFiles.h"
#include "tests/support/SilentPrefix.h"
#include "tools/monitor/Statistics.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;
const QByteArray kLogOn = "ID:UHR,Uhr\r\n";
constexpr int kDeadFirstConnects = 10;
constexpr std::chrono::milliseconds kClockConnectLimit{1500}; // as app/MainForm.cpp sets it
constexpr const char* kDeadFirstName = "dead-first.velmora.test";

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

// Seconds from Connect() to a connection; negative when it failed.
double TimeToConnect(TWSocket& socket, int listener, quint16 port) {
    std::optional<Steady::time_point> connected;
    int error = -1;
    socket.OnSessionConnected = [&](TWSocket&, std::uint16_t code) {
        connected = Steady::now();
        error = code;
    };
    socket.SetAddr(kDeadFirstName);
    socket.SetPort(std::to_string(port));
    const auto start = Steady::now();
    socket.Connect();
    WaitUntil([&] { return connected.has_value(); }, 10000);
    socket.Close();
    // The server's end goes too, so that its accept queue never fills.
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 1000) == 1)
        close(accept(listener, nullptr, nullptr));
    if (!connected || error != 0)
        return -1;
    return std::chrono::duration<double>(*connected - start).count();
}

// Prints the times and returns how many connects failed.
long PrintTimes(const char* name, const std::vector<double>& seconds) {
    const auto failed =
        std::count_if(seconds.begin(), seconds.end(), [](double s) { return s < 0; });
    std::vector<double> made;
    std::copy_if(seconds.begin(), seconds.end(), std::back_inserter(made),
                 [](double s) { return s >= 0; });
    const double max = made.empty() ? 0 : *std::max_element(made.begin(), made.end());
    std::printf("%-40s p50 %7.1f ms, max %7.1f ms (%zu connected, %ld %s)\n", name,
                Percentile(made, 0.5) * 1000, max * 1000, made.size(), static_cast<long>(failed),
                failed > 0 ? "FAILED" : "failed");
    return static_cast<long>(failed);
}

// 5b; false when its network cannot be made or a connect failed.
bool MeasureDeadFirstAddress() {
    QTemporaryDir files;
    SilentPrefix silent;
    const QByteArray hosts = QByteArray("127.0.0.1 localhost\n") + SilentPrefix::kAddress + " " +
                             kDeadFirstName + "\n127.0.0.1 " + kDeadFirstName + "\n";
    if (!Succeeded("silent prefix", silent.Create()) ||
        !Succeeded("resolver files", UseResolverFiles(files.path(), "", "hosts: files\n", hosts)))
        return false;
    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    if (listener < 0)
        return false;
    const quint16 port = ntohs(address.sin_port);

    std::string order;
    for (const SocketAddress& found : LookUpHostName(kDeadFirstName).addresses)
        order += (order.empty() ? "" : ", ") + found.Text();
    std::vector<double> first;
    for (int i = 0; i < kDeadFirstConnects; ++i) {
        TcpClient socket;
        socket.SetConnectTimeout(kClockConnectLimit);
        first.push_back(TimeToConnect(socket, listener, port));
    }
    std::vector<double> later;
    TcpClient socket;
    socket.SetConnectTimeout(kClockConnectLimit);
    TimeToConnect(socket, listener, port);
    for (int i = 0; i < kDeadFirstConnects; ++i)
        later.push_back(TimeToConnect(socket, listener, port));
    close(listener);

    std::printf("\n5b. connect to a name whose first address gets no answer (%s), "
                "connect time limit %.1f s\n",
                order.c_str(), kClockConnectLimit.count() / 1000.0);
    const long failed = PrintTimes("a socket's first attempt:", first) +
                        PrintTimes("the attempts after it, same socket:", later);
    return failed == 0;
}

// 5; false when the server or the clock cannot be started, or the clock did
// not come back every time.
bool MeasureReconnects(int restarts) {
    sockaddr_in address{};
    int listener = ListenOnLoopback(address);
    ClockProcess clock;
    if (listener < 0 || !clock.Start(ntohs(address.sin_port))) {
        std::fprintf(stderr, "cannot start the server or the clock\n");
        return false;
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
    const bool everyTime = delays.size() == static_cast<std::size_t>(restarts);
    if (!everyTime)
        std::printf("MISSED: the clock came back only %zu times\n", delays.size());
    const double max = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    std::printf(
        "from listening again to the log-on: p50 %.3f s, max %.3f s (target max <= 1.1 s)\n",
        Percentile(delays, 0.5), max);
    if (connection >= 0)
        close(connection);
    if (listener >= 0)
        close(listener);
    return everyTime;
}

} // namespace

int main(int argc, char* argv[]) {
    const int restarts = argc > 1 ? std::max(0, std::atoi(argv[1])) : 20;
    QCoreApplication application(argc, argv);
    // 5b routes a prefix and mounts a hosts file: only where nothing can
    // leave the machine.
    if (!BeginInPrivateNetwork("bench_reconnect", "make bench"))
        return 1;
    // 5b runs even when 5 missed, for its own figures.
    const bool reconnected = restarts == 0 || MeasureReconnects(restarts);
    const bool connected = MeasureDeadFirstAddress();
    return reconnected && connected ? 0 : 1;
}
