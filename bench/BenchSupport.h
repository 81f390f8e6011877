// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <vector>

// What every benchmark needs: the machine it ran on, the clock as a process
// of its own, and what a process has used.

// Prints one line: processor, cores, kernel, Qt.
void PrintMachine();

// For a bench that broadcasts, routes or makes a second host: true, after
// printing the machine, when this process sees no network but loopback (as
// inside scripts/netns-run.sh); otherwise false, and `bench` says on standard
// error to run it by `target` (a make target) or that script.
bool BeginInPrivateNetwork(const char* bench, const char* target);

// True when `error` is empty; otherwise false, and "step: error" on standard
// error. For the steps of a bench's set-up that answer with a text.
bool Succeeded(const char* step, const QString& error);

// Runs the event loop until the condition holds (looked at every 20 ms) or
// the time is up; false then. Unlike QTest::qWaitFor it never sleeps between
// passes, so socket events are handled the moment they arrive.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// A TCP listener on 127.0.0.1 at the port in `address` (0: one the system
// chooses, written back into `address`), with SO_REUSEADDR so that a server
// can come back on the same port at once; -1, and why on standard error,
// when it cannot listen.
int ListenOnLoopback(sockaddr_in& address);

// Asks a process to end, and kills it when it has not within 3 s.
void EndProcess(QProcess& process);

struct ProcessUsage {
    double cpuSeconds = 0; // time on a processor so far
    long rssKiB = 0;       // resident now
    long peakRssKiB = 0;   // resident at most, so far
    // Times its threads went to sleep and were woken again, so far (other
    // load putting them off the processor is not counted).
    long wakeUps = 0;
};
ProcessUsage UsageOf(qint64 pid);

// The clock program in mode NEU (or ALT), with a configuration that points at
// 127.0.0.1 (or `server`) and the given port, run headless in a directory of
// its own. VELMORA_BENCH_PROGRAM names another build of it to measure, as an
// earlier one beside this.
class ClockProcess {
public:
    ~ClockProcess();
    bool Start(quint16 port, const char* mode = "NEU", const char* server = "127.0.0.1");
    // Before Start: the clock's log goes to `file` (else nowhere), with
    // these logging rules in place of the ones the bench runs with.
    void KeepLog(const QString& file, const QString& rules);
    // Before Start, after KeepLog: one more variable in the clock's
    // environment (a preloaded library and its settings).
    void SetEnvironment(const QString& name, const QString& value);
    qint64 Pid() const { return process_.processId(); }
    void Stop();

private:
    QTemporaryDir directory_;
    QProcess process_;
    QString logFile_;
};

// Processes that keep the processor busy, one per core asked for.
class BusyLoad {
public:
    explicit BusyLoad(int processes);
    ~BusyLoad();

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};
