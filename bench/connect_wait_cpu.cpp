// SPDX-License-Identifier: MIT
// What a connect wait costs: the clock in mode NEU against a server that
// never answers, so its connect tick waits for the whole run. Prints the
// processor time the process used during the wait, and, for comparison, what
// the same time costs when the wait polls the message queue instead of
// blocking for the next message.
//
// Usage: bench_connect_wait_cpu [seconds]   (default 20)

#include "app/MainForm.h"
#include "bench/BenchSupport.h"
#include "platform/window/Application.h"
#include "tests/support/SilentServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kPollingMs = 5000;

struct Figures {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    int secondsShown = 0;
};

void Print(const char* name, const Figures& f) {
    std::printf("%-34s %8.1f %10.3f %9.1f %% %8d\n", name, f.wallSeconds, f.cpuSeconds,
                100.0 * f.cpuSeconds / f.wallSeconds, f.secondsShown);
}

// Counts the new seconds the window shows while `wait` runs.
Figures Measure(TMainForm& form, const std::function<void()>& wait) {
    Figures figures;
    int lastSecond = form.LetzteSekunde;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.LetzteSekunde != lastSecond) {
            lastSecond = form.LetzteSekunde;
            ++figures.secondsShown;
        }
    });
    watch.start(100);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    wait();
    figures.cpuSeconds = CpuSeconds() - cpuBefore;
    figures.wallSeconds = wall.elapsed() / 1000.0;
    return figures;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    QApplication qtApplication(argc, argv);
    Application application;
    PrintMachine();
    SilentServer silent;
    if (silent.Port() == 0) {
        std::perror("silent server");
        return 1;
    }

    auto clock = std::make_unique<TMainForm>();
    TMainForm& form = *clock;
    application.SetMainWindow(&form);
    form.ZLVBusModus = zmNeu;
    form.ZLVBusServer = "127.0.0.1";
    form.ZLVBusPort = std::to_string(silent.Port());
    // One wait for the whole run: the clock's own limit on a connect would
    // end it after 1.5 s and start the next.
    form.ZLVBusClient.SetConnectTimeout(std::chrono::milliseconds(0));

    // The first connect tick comes after a second and then waits; the window
    // is closed at the end of the run, which ends the wait and the loop.
    TSocketState stateAtEnd = wsInvalidState;
    const Figures blocking = Measure(form, [&] {
        QTimer::singleShot(seconds * 1000 + 1000, &form, [&] {
            stateAtEnd = form.ZLVBusClient.State();
            form.close();
        });
        application.Run();
    });
    if (stateAtEnd != wsConnecting) {
        std::fprintf(stderr, "the connect did not wait: state %d\n", int(stateAtEnd));
        return 1;
    }
    // As at the program's end: the window goes with its sockets and timers.
    clock.reset();

    // The same wait, polling: each pass starts as soon as the last one found
    // the queue empty. A few seconds show the rate.
    TMainForm polled;
    polled.ConnectTimer.SetEnabled(false);
    polled.ZLVBusClient.SetConnectTimeout(std::chrono::milliseconds(0));
    polled.ZLVBusClient.SetAddr("127.0.0.1");
    polled.ZLVBusClient.SetPort(std::to_string(silent.Port()));
    polled.ZLVBusClient.Connect();
    const Figures polling = Measure(polled, [&] {
        QElapsedTimer wall;
        wall.start();
        while (polled.ZLVBusClient.State() == wsConnecting && wall.elapsed() < kPollingMs)
            application.ProcessMessages();
    });

    std::printf("\n2. CPU during a connect wait for a server that never answers, loopback\n");
    std::printf("%-34s %8s %10s %11s %8s\n", "", "wall s", "CPU s", "of a core", "shown");
    Print("blocking wait (the clock) *", blocking);
    Print("polling wait (for comparison)", polling);
    std::printf("* with the second before the first connect tick; shown: new seconds the\n"
                "  window displayed during the wait. Target: under 0.1 s in 20 s.\n");
    return 0;
}
