// SPDX-License-Identifier: MIT
// 4. The server floods the clock: at least 200 MB as fast as the clock takes
// them, random bytes and long runs without a line end by turns, on the
// connection the clock sends its telegrams on. How late are the telegrams
// meanwhile, and how much does the clock's memory grow? The clock takes
// 200 MB in well under a second, which would leave no telegram to measure,
// so the flood goes on for at least 10 s.
//
// Usage: bench_flood [megabytes [seconds]]   (default 200 and 10)

#include "bench/BenchSupport.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/Statistics.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;
constexpr std::size_t kChunk = 1 << 20;

struct Arrival {
    Steady::time_point at;
    double latenessMs;
};

// Reads the clock's telegrams on its own thread, so that arrival is noted
// the moment the bytes come.
class TelegramReader {
public:
    explicit TelegramReader(int connection) : connection_(connection) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TelegramReader() { thread_.join(); }

    std::vector<Arrival> Clock() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    int LogOns() const { return logOns_; }

private:
    void Run() {
        TelegramFramer framer(Dialect::Neu);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            const qint64 micros = Monitor::LocalMicrosOfDay();
            const auto now = Steady::now();
            for (const QByteArray& telegram : framer.Feed(QByteArray(buffer, n))) {
                const TelegramInfo info = Classify(telegram, Dialect::Neu);
                if (info.kind == TelegramKind::LogOn)
                    ++logOns_;
                if (info.kind != TelegramKind::Clock)
                    continue;
                std::lock_guard lock(mutex_);
                arrivals_.push_back({now, LatenessMs(info.secondOfDay, micros)});
            }
        }
    }

    int connection_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::atomic<int> logOns_ = 0;
};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Steady::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 200;
    const int minimumSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    QCoreApplication application(argc, argv);
    PrintMachine();

    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    if (listener < 0)
        return 1;
    ClockProcess clock;
    pollfd waiting{listener, POLLIN, 0};
    if (!clock.Start(ntohs(address.sin_port)) || poll(&waiting, 1, 5000) != 1) {
        std::fprintf(stderr, "the clock did not connect\n");
        return 1;
    }
    const int connection = accept(listener, nullptr, nullptr);
    TelegramReader reader(connection);
    if (!WaitFor([&] { return reader.Clock().size() >= 3; }, 6000)) {
        std::fprintf(stderr, "the clock sends no telegrams\n");
        return 1;
    }
    const ProcessUsage before = UsageOf(clock.Pid());

    std::vector<char> random(kChunk);
    std::mt19937 generator(4711);
    for (char& byte : random)
        byte = static_cast<char>(generator());
    const std::vector<char> noLineEnd(kChunk, 'A');
    const auto floodStart = Steady::now();
    std::size_t sent = 0;
    const auto minimumEnd = floodStart + std::chrono::seconds(minimumSeconds);
    for (long i = 0; i < megabytes || Steady::now() < minimumEnd; ++i) {
        const std::vector<char>& chunk = i % 2 == 0 ? random : noLineEnd;
        for (std::size_t at = 0; at < chunk.size();) {
            const ssize_t n = send(connection, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                std::perror("flood");
                return 1;
            }
            at += static_cast<std::size_t>(n);
            sent += static_cast<std::size_t>(n);
        }
    }
    const auto floodEnd = Steady::now();
    // The clock still has what the socket buffers hold; two seconds more let
    // it finish, and show whether its memory goes back.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const ProcessUsage after = UsageOf(clock.Pid());

    std::vector<double> during;
    for (const Arrival& arrival : reader.Clock()) {
        if (arrival.at >= floodStart && arrival.at <= floodEnd)
            during.push_back(arrival.latenessMs);
    }
    const double seconds = std::chrono::duration<double>(floodEnd - floodStart).count();
    shutdown(connection, SHUT_RDWR);
    clock.Stop();

    std::printf("\n4. inbound flood: %.0f MB to the clock in %.1f s (%.0f MB/s), mode NEU\n",
                sent / 1e6, seconds, sent / 1e6 / seconds);
    const double max = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    std::printf("telegrams during the flood: n %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(target p99 <= 20 ms)\n",
                during.size(), Percentile(during, 0.5), Percentile(during, 0.99), max);
    std::printf("clock resident memory: before %.1f MiB, after %.1f MiB, growth %+.0f KiB; "
                "peak %.1f MiB (target growth < 1 MB)\n",
                before.rssKiB / 1024.0, after.rssKiB / 1024.0, double(after.rssKiB - before.rssKiB),
                after.peakRssKiB / 1024.0);
    close(connection);
    close(listener);
    return 0;
}
