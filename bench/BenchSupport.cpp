// SPDX-License-Identifier: MIT
#include "bench/BenchSupport.h"
#include "tests/support/PrivateNetwork.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Helpers for the benches: they print the machine measured on, insist on a private network, wait
// while events are handled, open a loopback server, start and end the clock as a child process,
// and read its use of processor and memory from /proc. A ClockProcess is set up with KeepLog() and
// SetEnvironment() first, then started; its environment is taken over at the start. ClockProcess
// and BusyLoad end their children in their destructors, so that no process outlives the bench's
// objects.
void PrintMachine() {
    QString model = "unknown processor";
    QFile cpuinfo("/proc/cpuinfo");
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // The dot stops at the line's end, so this takes the first processor's name only. Where
        // the file has no such line, the default text stays.
        const QRegularExpressionMatch match =
            QRegularExpression("model name\\s*:\\s*(.*)").match(QString(cpuinfo.readAll()));
        if (match.hasMatch())
            model = match.captured(1).trimmed();
    }
    std::printf("machine: %s, %u cores, %s %s, Qt %s\n", qPrintable(model),
                std::thread::hardware_concurrency(), qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::kernelVersion()), qVersion());
}

// False tells the bench to end. The machine is printed only after the check, so a refused run
// writes nothing to standard output.
bool BeginInPrivateNetwork(const char* bench, const char* target) {
    if (!InPrivateNetwork()) {
        std::fprintf(stderr,
                     "%s: run it inside a private network namespace: use '%s' or "
                     "scripts/netns-run.sh\n",
                     bench, target);
        return false;
    }
    PrintMachine();
    return true;
}

// An empty error text is success; anything else is printed behind the step's name.
bool Succeeded(const char* step, const QString& error) {
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "%s: %s\n", step, qPrintable(error));
    return false;
}

// The condition is called many times, so it must bear repeating. It is asked first without a loop,
// then every 20 ms while events are handled, so sockets and processes of the bench go on working.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(20);
    // The loop is the timer's context object: when the wait ends early and the loop is destroyed,
    // the pending shot goes with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, since the loop ends on the timeout as well; a condition that came true in
    // the last 20 ms still counts.
    return condition();
}

// The port is taken from the address as the caller left it. With port 0 the system picks a free
// one, and getsockname() writes it back for the caller to connect to. The caller owns the returned
// descriptor; -1 means failure, already reported.
int ListenOnLoopback(sockaddr_in& address) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(listener, 4) < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        close(listener);
        std::fprintf(stderr, "loopback server: %s\n", std::strerror(error));
        return -1;
    }
    return listener;
}

ProcessUsage UsageOf(qint64 pid) {
    ProcessUsage usage;
    // Nanoseconds on a processor, from the scheduler: far finer than the
    // clock ticks of /proc/PID/stat, which count in steps of 10 ms.
    QFile schedstat(QString("/proc/%1/schedstat").arg(pid));
    // The first field is the time in nanoseconds: 2500000000 gives 2.5 s. An empty read gives 0.
    if (schedstat.open(QIODevice::ReadOnly))
        usage.cpuSeconds = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    QFile status(QString("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // simplified() turns the tabs and padding into single spaces, so "VmRSS:   5120 kB"
            // has 5120 as its second part.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                usage.rssKiB = parts[1].toLong();
            else if (parts.size() >= 2 && parts[0] == "VmHWM:")
                usage.peakRssKiB = parts[1].toLong();
        }
    }
    // Every thread's switches: Qt and the lookups may have threads of their own.
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile taskStatus(tasks + "/" + task + "/status");
        // A thread may end between the listing and this open; it is left out.
        if (!taskStatus.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : taskStatus.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            // Compared whole, so the nonvoluntary switches, which are no wake-ups, stay out of the
            // sum.
            if (parts.size() >= 2 && parts[0] == "voluntary_ctxt_switches:")
                usage.wakeUps += parts[1].toLong();
        }
    }
    return usage;
}

ClockProcess::~ClockProcess() {
    Stop();
}

// Writes the settings as Quelt.ini and starts the clock without arguments in that directory, where
// it looks for this name. True means that the process runs, not that it has connected.
bool ClockProcess::Start(quint16 port, const char* mode, const char* server) {
    QFile configuration(directory_.filePath("Quelt.ini"));
    if (!configuration.open(QIODevice::WriteOnly))
        return false;
    configuration.write(QByteArray("<ZLV-BUS> SERVER: ") + server + "\r\n<ZLV-BUS> IPPORT: " +
                        QByteArray::number(port) + "\r\n<ZLV-BUS> MODUS: " + mode + "\r\n");
    // Closing writes out the buffer; the clock reads the file only once, at its start.
    configuration.close();
    process_.setWorkingDirectory(directory_.path());
    // The server it finds is a bench's, not one for the user's own clock.
    SetEnvironment("XDG_STATE_HOME", directory_.filePath("state"));
    process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process_.setStandardErrorFile(logFile_.isEmpty() ? QProcess::nullDevice() : logFile_);
    const QString other = qEnvironmentVariable("VELMORA_BENCH_PROGRAM");
    process_.start(other.isEmpty() ? QString(VELMORA_PROGRAM) : other, {});
    return process_.waitForStarted();
}

// Builds the environment anew from the bench's own, so variables set earlier with SetEnvironment()
// are lost: call this first.
void ClockProcess::KeepLog(const QString& file, const QString& rules) {
    logFile_ = file;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", rules);
    process_.setProcessEnvironment(environment);
}

void ClockProcess::SetEnvironment(const QString& name, const QString& value) {
    QProcessEnvironment environment = process_.processEnvironment();
    // An empty environment means that the child inherits the bench's. Inserting into it as it is
    // would leave the child with this one variable, without PATH or HOME.
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    process_.setProcessEnvironment(environment);
}

void ClockProcess::Stop() {
    EndProcess(process_);
}

void EndProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks first, so that the clock can close its window and write out its log; after 3 s without
    // an end it is killed.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Each shell spins in an empty loop and keeps about one core busy. The constructor does not wait
// for them to start.
BusyLoad::BusyLoad(int processes) {
    for (int i = 0; i < processes; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start("sh", {"-c", "while :; do :; done"});
        processes_.push_back(std::move(process));
    }
}

BusyLoad::~BusyLoad() {
    for (const auto& process : processes_) {
        // Killed at once, as an endless loop has nothing to finish; the wait then collects the
        // ended process.
        process->kill();
        process->waitForFinished();
    }
}
