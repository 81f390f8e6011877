// SPDX-License-Identifier: MIT
// How late after the second boundary the clock telegram reaches the bus
// server, for the wall-clock-locked tick the clock uses and, for comparison,
// for a plain 500 ms timer. Two windows in mode NEU send to one server on
// loopback, which notes the real-time clock when each telegram arrives.
// Arrival is taken on the server's own threads, outside the windows' loop.
//
// The lateness is a figure to read; the bench fails (exit status 1) only when
// a window sent no telegram at a second boundary.
//
// Usage: bench_tick_lateness [seconds]   (default 10)

#include "app/MainForm.h"
#include "bench/BenchSupport.h"
#include "platform/window/Application.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTelegramSize = 14; // "UHR:hh:mm:ss" CR LF

double RealTimeMicrosInSecond() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_nsec / 1000.0;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Prints the figures; false when there are none.
bool Report(const char* name, std::vector<double> lateness) {
    if (lateness.empty()) {
        std::printf("%-28s no telegrams: MISSED\n", name);
        return false;
    }
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) {
        return lateness[static_cast<std::size_t>(q * (lateness.size() - 1))] / 1000.0;
    };
    std::printf("%-28s n=%-4zu min %7.2f  median %7.2f  p95 %7.2f  max %7.2f ms\n", name,
                lateness.size(), at(0), at(0.5), at(0.95), at(1));
    return true;
}

// The server's end of one connection, on a thread of its own so that the
// arrival time is not delayed by the windows' event loop: notes how far into
// its second each telegram arrived.
class Receiver {
public:
    explicit Receiver(int listener) : listener_(listener) {}
    ~Receiver() {
        if (thread_.joinable()) {
            shutdown(connection_, SHUT_RDWR);
            thread_.join();
        }
        if (connection_ >= 0)
            close(connection_);
    }

    // Accepts the connection that `form` opens and starts reading from it.
    bool Connect(TMainForm& form, quint16 port) {
        form.ZLVBusModus = zmNeu;
        form.ZLVBusClient.SetAddr("127.0.0.1");
        form.ZLVBusClient.SetPort(std::to_string(port));
        form.ZLVBusClient.Connect();
        connection_ = accept(listener_, nullptr, nullptr);
        if (connection_ < 0 || !QTest::qWaitFor([&] { return form.ZLVBusVerbunden(); }))
            return false;
        thread_ = std::thread([this] { Read(); });
        return true;
    }

    std::vector<double> Lateness() {
        std::lock_guard lock(mutex_);
        return lateness_;
    }

private:
    void Read() {
        std::size_t pending = 0;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(connection_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            const double arrival = RealTimeMicrosInSecond();
            pending += static_cast<std::size_t>(n);
            std::lock_guard lock(mutex_);
            for (; pending >= kTelegramSize; pending -= kTelegramSize)
                lateness_.push_back(arrival);
        }
    }

    int listener_;
    int connection_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> lateness_;
};

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    QApplication qtApplication(argc, argv);
    Application application;
    PrintMachine();

    sockaddr_in address{};
    const int listener = ListenOnLoopback(address);
    if (listener < 0)
        return 1;
    const quint16 port = ntohs(address.sin_port);

    TMainForm locked;
    TMainForm plain;
    plain.SekundenTimer.SetEnabled(false);
    QTimer plainTimer;
    QObject::connect(&plainTimer, &QTimer::timeout,
                     [&] { plain.SekundenTimerTimer(plain.SekundenTimer); });

    Receiver lockedReceiver(listener);
    Receiver plainReceiver(listener);
    if (!lockedReceiver.Connect(locked, port) || !plainReceiver.Connect(plain, port)) {
        std::fprintf(stderr, "could not connect to the loopback server\n");
        return 1;
    }
    plainTimer.start(500);

    const double cpuBefore = CpuSeconds();
    // A plain event loop: QTest::qWait would sleep between its passes.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = CpuSeconds() - cpuBefore;
    // The first telegram of each window comes at its first tick, not at a
    // second boundary: it is left out.
    std::vector<double> lockedLateness = lockedReceiver.Lateness();
    std::vector<double> plainLateness = plainReceiver.Lateness();
    for (auto* l : {&lockedLateness, &plainLateness}) {
        if (!l->empty())
            l->erase(l->begin());
    }

    std::printf("\nthe tick alone: telegram arrival after the second boundary, %d s, loopback\n",
                seconds);
    const bool lockedSent = Report("wall-clock-locked tick", lockedLateness);
    const bool plainSent = Report("plain 500 ms timer", plainLateness);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("CPU for both windows and the server: %.2f %% of one core; peak RSS %ld KiB\n",
                100.0 * cpu / seconds, usage.ru_maxrss);
    close(listener);
    return lockedSent && plainSent ? 0 : 1;
}
