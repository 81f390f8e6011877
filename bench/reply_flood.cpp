// SPDX-License-Identifier: MIT
// 7. Discovery replies flood the clock. The clock runs as the program does,
// in mode UDP, on this side of a veth pair; the far host holds the ZN
// responder and the monitor as the bus server, and sends the flood.
//
//   a. While the real server answers every probe, replies forged as coming
//      from 10.77.0.9, an address on the link that nobody holds, arrive
//      50 a second from the clock's first probe on, naming the real server's
//      port. How long from the start until the clock is with the real
//      server, does it stay there, and does it ever try the dead address?
//      Then the server ends and listens again at once: the clock searches
//      anew with the forgery going on, and how long until it is back?
//   b. No server answers; for 10 s one sender pushes replies as fast as it
//      can from the far host's own address, on the probe's subnet, naming a
//      port where nothing listens there, so every attempt the clock makes is
//      refused at once and it goes on searching. How many attempts, how much
//      processor time, how many datagrams were read of those sent?
//   c. The same flood for 10 s while the clock is connected to the real
//      server: processor time, how late the telegrams are, whether the
//      connection stays and that no attempt is made.
//
// Attempts are counted by the kernel: the TCP active opens of this network
// namespace, where only the clock connects. Datagrams read are its UDP
// datagrams received by a program (counted as they are read), dropped ones
// those the clock's full socket buffer refused. Figures only: a figure that
// misses its mark is printed as such, never a failure.
//
// Usage: bench_reply_flood [seconds]   (default 10, the length of b and c)

#include "bench/BenchSupport.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SecondHost.h"
#include "tests/support/ZNResponder.h"
#include "tools/monitor/Monitor.h"
#include "tools/monitor/Statistics.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;

// The address no host holds: nothing answers its neighbour requests, so an
// attempt there hangs until the clock gives it up.
constexpr const char* kDeadAddress = "10.77.0.9";
constexpr int kForgedPerSecond = 50;
constexpr int kFirstScenarioSeconds = 15;

// The counters of the calling process's network namespace that matter here.
struct Counters {
    long activeOpens = 0;   // TCP connects begun
    long datagramsRead = 0; // UDP datagrams a program has received
    long bufferDropped = 0; // UDP datagrams a full receive buffer refused
};

// /proc/net/snmp has each protocol's names on one line and its values on the
// next, both beginning with the protocol.
Counters ReadCounters() {
    QFile snmp("/proc/net/snmp");
    Counters counters;
    if (!snmp.open(QIODevice::ReadOnly))
        return counters;
    std::map<QByteArray, long> values;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> numbers = lines[i + 1].simplified().split(' ');
        for (qsizetype k = 1; k < names.size() && k < numbers.size(); ++k)
            values[names[0] + names[k]] = numbers[k].toLong();
    }
    counters.activeOpens = values["Tcp:ActiveOpens"];
    counters.datagramsRead = values["Udp:InDatagrams"];
    counters.bufferDropped = values["Udp:RcvbufErrors"];
    return counters;
}

Counters operator-(const Counters& a, const Counters& b) {
    return {a.activeOpens - b.activeOpens, a.datagramsRead - b.datagramsRead,
            a.bufferDropped - b.bufferDropped};
}

sockaddr_in Address(const char* text, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// A UDP socket bound to `from` (port chosen by the system). A source the
// host does not hold needs IP_TRANSPARENT, which also lets the datagrams
// leave with it; -1 when the socket cannot be had.
int DatagramSocket(const char* from, bool foreignSource) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || (foreignSource && setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0)) {
        std::perror("flood socket");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const sockaddr_in address = Address(from, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("flood socket: bind");
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP port on `at` where nothing listens: taken from the system, then let go.
quint16 ClosedPort(const char* at) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Address(at, 0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

QByteArray ReplyNaming(quint16 port) {
    return "ZNSERVERPORT:" + QByteArray::number(port) + "\r\n";
}

// Sends the same reply from its own thread, at a pace (0: as fast as the
// socket takes them, in batches) until stopped.
class ReplyFlood {
public:
    ReplyFlood(int socket, const sockaddr_in& to, QByteArray reply, int perSecond)
        : socket_(socket), to_(to), reply_(std::move(reply)), perSecond_(perSecond) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ReplyFlood() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Sent() const { return sent_; }
    int Error() const { return error_; }

private:
    void Run() {
        if (perSecond_ > 0) {
            const auto every = std::chrono::microseconds(1000000 / perSecond_);
            auto next = Steady::now();
            while (!stop_) {
                if (sendto(socket_, reply_.constData(), reply_.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to_), sizeof to_) > 0)
                    ++sent_;
                else
                    error_ = errno;
                next += every;
                std::this_thread::sleep_until(next);
            }
            return;
        }
        constexpr unsigned kBatch = 64;
        iovec data{const_cast<char*>(reply_.constData()), static_cast<size_t>(reply_.size())};
        mmsghdr messages[kBatch] = {};
        for (mmsghdr& message : messages) {
            message.msg_hdr.msg_name = &to_;
            message.msg_hdr.msg_namelen = sizeof to_;
            message.msg_hdr.msg_iov = &data;
            message.msg_hdr.msg_iovlen = 1;
        }
        while (!stop_) {
            const int n = sendmmsg(socket_, messages, kBatch, 0);
            if (n > 0)
                sent_ += n;
            else
                error_ = errno;
        }
    }

    int socket_;
    sockaddr_in to_;
    QByteArray reply_;
    int perSecond_;
    std::atomic<bool> stop_ = false;
    std::atomic<long> sent_ = 0;
    std::atomic<int> error_ = 0;
    std::thread thread_;
};

// The clock program in mode UDP, headless, in a directory of its own, its
// bus log (and nothing else) in a file there.
class DiscoveringClock {
public:
    ~DiscoveringClock() { EndProcess(process_); }

    bool Start() {
        QFile configuration(directory_.filePath("Quelt.ini"));
        if (!configuration.open(QIODevice::WriteOnly))
            return false;
        configuration.write("<ZLV-BUS> MODUS: UDP\r\n");
        configuration.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_LOGGING_RULES", "*=false;velmora.bus=true");
        process_.setProcessEnvironment(environment);
        process_.setWorkingDirectory(directory_.path());
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(directory_.filePath("clock.log"));
        process_.start(VELMORA_PROGRAM, {});
        return process_.waitForStarted();
    }
    void Stop() { EndProcess(process_); }
    qint64 Pid() const { return process_.processId(); }
    bool Running() const { return process_.state() == QProcess::Running; }

    QStringList Log() const {
        QFile log(directory_.filePath("clock.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
        lines.removeAll(QString());
        return lines;
    }

    int LinesNaming(const QString& text) const {
        int n = 0;
        for (const QString& line : Log())
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    QTemporaryDir directory_;
    QProcess process_;
};

// What the monitor says, as it happens.
struct MonitorWatch {
    QElapsedTimer since;               // the clock's start
    std::vector<qint64> connectedAtMs; // each connection it accepted
    int disconnections = 0;
};

// The table at the end: one row per figure, with its mark where it has one.
struct Row {
    QString scenario;
    QString figure;
    QString measured;
    QString bar; // empty: no mark, the figure is for reading
    bool met = true;
};

void PrintTable(const std::vector<Row>& rows) {
    std::printf("\n%-2s %-46s %-24s %-13s %s\n", "", "figure", "measured", "mark", "");
    for (const Row& row : rows) {
        std::printf("%-2s %-46s %-24s %-13s %s\n", qPrintable(row.scenario), qPrintable(row.figure),
                    qPrintable(row.measured), qPrintable(row.bar),
                    row.bar.isEmpty() ? "" : (row.met ? "met" : "MISSED"));
    }
}

QString Number(double value, int decimals = 0) {
    return QString::number(value, 'f', decimals);
}

QString Seconds(qint64 ms) {
    return ms < 0 ? QString("never") : Number(ms / 1000.0, 2) + " s";
}

// Waits, with the event loop running, until the responder has heard a probe
// from the clock; its source, or nothing after `timeoutMs`.
bool LearnDiscoveryPort(ZNResponder& responder, sockaddr_in& clockAt, int timeoutMs) {
    if (!WaitUntil([&] { return !responder.probes.isEmpty(); }, timeoutMs))
        return false;
    const ZNResponder::Probe& probe = responder.probes.first();
    clockAt = Address(qPrintable(probe.sender.toString()), probe.senderPort);
    return true;
}

// Runs the event loop for `ms`, measured here: a coarse single-shot timer
// may end a long wait early by a twentieth.
void Idle(int ms) {
    QElapsedTimer idle;
    idle.start();
    WaitUntil([&] { return idle.elapsed() >= ms; }, ms + 1000);
}

// The monitor as the bus server on the far host, at `port` (0: one the
// system chooses), telling `watch` of connections.
QString ServeThere(SecondHost& host, std::unique_ptr<Monitor>& monitor, quint16 port,
                   MonitorWatch*& watch) {
    QString error;
    const QString entered = host.Inside([&] {
        Monitor::Options options;
        // The clock is on the near host.
        options.address = QHostAddress::AnyIPv4;
        options.port = port;
        monitor = std::make_unique<Monitor>(options, [&watch](const QString& line) {
            if (watch == nullptr)
                return;
            // Behind the time of day the line was printed at.
            if (line.contains("  clock connected from "))
                watch->connectedAtMs.push_back(watch->since.elapsed());
            else if (line.endsWith("  clock disconnected"))
                ++watch->disconnections;
        });
        if (!monitor->Start(error))
            monitor.reset();
    });
    return entered.isEmpty() ? error : entered;
}

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    explicit Percentiles(const std::vector<double>& values)
        : p50(Percentile(values, 0.5)), p99(Percentile(values, 0.99)),
          max(values.empty() ? 0 : *std::max_element(values.begin(), values.end())) {}
};

} // namespace

int main(int argc, char* argv[]) {
    const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QApplication qtApplication(argc, argv);
    // The clock broadcasts and the second host takes the default route: only
    // where nothing can leave the machine.
    if (!InPrivateNetwork()) {
        std::fprintf(stderr, "bench_reply_flood: run it inside a private network namespace: use "
                             "'make bench' or scripts/netns-run.sh\n");
        return 1;
    }
    PrintMachine();

    SecondHost host;
    if (const QString error = host.Create(); !error.isEmpty()) {
        std::fprintf(stderr, "second host: %s\n", qPrintable(error));
        return 1;
    }
    MonitorWatch* watch = nullptr;
    std::unique_ptr<Monitor> monitor;
    if (const QString error = ServeThere(host, monitor, 0, watch); !error.isEmpty()) {
        std::fprintf(stderr, "monitor on the far host: %s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<ZNResponder> responder;
    int forgedSocket = -1;
    int plainSocket = -1;
    quint16 closedPort = 0;
    const QString entered = host.Inside([&] {
        responder = std::make_unique<ZNResponder>();
        forgedSocket = DatagramSocket(kDeadAddress, true);
        plainSocket = DatagramSocket(SecondHost::kThereAddress, false);
        closedPort = ClosedPort(SecondHost::kThereAddress);
    });
    if (!entered.isEmpty() || !responder->Bound() || forgedSocket < 0 || plainSocket < 0 ||
        closedPort == 0) {
        std::fprintf(stderr, "far host: %s\n",
                     qPrintable(entered.isEmpty() ? "responder or flood sockets" : entered));
        return 1;
    }
    const quint16 serverPort = monitor->Port();
    const QByteArray serverReply = ReplyNaming(serverPort);
    const QByteArray refusedReply = ReplyNaming(closedPort);
    std::vector<Row> rows;

    // a. Forged replies from a dead address while the real server answers;
    // after that the server ends and listens again at once, with the forgery
    // still going on.
    {
        responder->reply = serverReply;
        responder->probes.clear();
        MonitorWatch seen;
        watch = &seen;
        const Counters before = ReadCounters();
        DiscoveringClock clock;
        seen.since.start();
        sockaddr_in clockAt{};
        if (!clock.Start() || !LearnDiscoveryPort(*responder, clockAt, 5000)) {
            std::fprintf(stderr, "a: the clock did not start or sent no probe\n");
            return 1;
        }
        ReplyFlood forged(forgedSocket, clockAt, serverReply, kForgedPerSecond);
        const qint64 floodFromMs = seen.since.elapsed();
        WaitUntil([&] { return seen.since.elapsed() >= kFirstScenarioSeconds * 1000; },
                  kFirstScenarioSeconds * 1000 + 1000);
        const int telegrams = monitor->Totals().clockTelegrams;
        Idle(1200); // a connection still standing sends another
        const bool stayed = seen.connectedAtMs.size() == 1 && seen.disconnections == 0 &&
                            monitor->Totals().clockTelegrams > telegrams;
        const qint64 connectedMs = seen.connectedAtMs.empty() ? -1 : seen.connectedAtMs.front();
        const Counters untilRestart = ReadCounters() - before;
        const long acceptedUntilRestart = static_cast<long>(seen.connectedAtMs.size());

        // The server ends: the clock sees its connection closed and searches
        // again, the forged replies among the answers.
        monitor.reset();
        const qint64 restartAtMs = seen.since.elapsed();
        if (const QString error = ServeThere(host, monitor, serverPort, watch); !error.isEmpty()) {
            std::fprintf(stderr, "a: the monitor did not listen again: %s\n", qPrintable(error));
            return 1;
        }
        WaitUntil([&] { return seen.connectedAtMs.size() >= 2; }, 6000);
        const qint64 reconnectedMs =
            seen.connectedAtMs.size() >= 2 ? seen.connectedAtMs[1] - restartAtMs : -1;
        Idle(500);
        forged.Stop();
        const Counters used = ReadCounters() - before;
        watch = nullptr;
        const QStringList log = clock.Log();
        const int attemptLines = clock.LinesNaming(QString("attempt to ") + kDeadAddress);
        clock.Stop();

        const long deadBefore = untilRestart.activeOpens - acceptedUntilRestart;
        const long deadAttempts = used.activeOpens - static_cast<long>(seen.connectedAtMs.size());
        std::printf("\na. %d forged replies a second from %s (held by no host, on the link), "
                    "naming the server's port, from %.2f s after the start, when the first "
                    "probe was heard; the real server answers every probe; after %d s the "
                    "server ends and listens again at once\n",
                    kForgedPerSecond, kDeadAddress, floodFromMs / 1000.0, kFirstScenarioSeconds);
        std::printf("   sent %ld forged replies; the clock began %ld TCP connects, the server "
                    "accepted %zu; clock log: %lld lines, %d on an attempt to %s\n",
                    forged.Sent(), used.activeOpens, seen.connectedAtMs.size(),
                    static_cast<long long>(log.size()), attemptLines, kDeadAddress);
        // What the clock made of the forged replies: its refusals name their source.
        for (const QString& line : log) {
            if (line.contains(kDeadAddress))
                std::printf("   clock | %s\n", qPrintable(line.mid(line.indexOf("velmora.bus"))));
        }
        rows.push_back({"a", "start to connected with the real server", Seconds(connectedMs),
                        "<= 3 s", connectedMs >= 0 && connectedMs <= 3000});
        rows.push_back({"a", QString("stayed connected to %1 s").arg(kFirstScenarioSeconds),
                        stayed ? "yes"
                               : QString("no (%1 connections, %2 closed)")
                                     .arg(seen.connectedAtMs.size())
                                     .arg(seen.disconnections),
                        "yes", stayed});
        rows.push_back({"a", QString("attempts toward %1 until then").arg(kDeadAddress),
                        QString::number(deadBefore), "", true});
        rows.push_back({"a", "server back to reconnected, forgery going on", Seconds(reconnectedMs),
                        "", true});
        rows.push_back({"a", QString("attempts toward %1 in all").arg(kDeadAddress),
                        QString::number(deadAttempts), "", true});
    }

    // a'. The worst case of a: the forger answers the clock's first probe
    // before the server does. Nothing it sent before can count against it
    // then, as the clock's discovery port exists only from that probe on.
    // The server's own answer to it follows at once; then the forgery goes
    // on at 50 a second and the server answers every probe as in a.
    {
        responder->reply = QByteArray();
        responder->probes.clear();
        MonitorWatch seen;
        watch = &seen;
        const Counters before = ReadCounters();
        DiscoveringClock clock;
        seen.since.start();
        sockaddr_in clockAt{};
        if (!clock.Start() || !LearnDiscoveryPort(*responder, clockAt, 5000)) {
            std::fprintf(stderr, "a': the clock did not start or sent no probe\n");
            return 1;
        }
        const auto to = reinterpret_cast<const sockaddr*>(&clockAt);
        const bool answered = sendto(forgedSocket, serverReply.constData(), serverReply.size(), 0,
                                     to, sizeof clockAt) > 0 &&
                              sendto(plainSocket, serverReply.constData(), serverReply.size(), 0,
                                     to, sizeof clockAt) > 0;
        const qint64 answeredMs = seen.since.elapsed();
        responder->reply = serverReply;
        ReplyFlood forged(forgedSocket, clockAt, serverReply, kForgedPerSecond);
        WaitUntil([&] { return !seen.connectedAtMs.empty(); }, 8000);
        Idle(300);
        forged.Stop();
        const Counters used = ReadCounters() - before;
        watch = nullptr;
        const qint64 connectedMs = seen.connectedAtMs.empty() ? -1 : seen.connectedAtMs.front();
        const qsizetype probes = responder->probes.size();
        const QStringList log = clock.Log();
        clock.Stop();
        if (!answered) {
            std::fprintf(stderr, "a': the first probe could not be answered: %s\n",
                         std::strerror(errno));
            return 1;
        }
        const long deadAttempts = used.activeOpens - static_cast<long>(seen.connectedAtMs.size());
        std::printf("\na'. the forger answers the first probe first, %.2f s after the start "
                    "(the server's answer right behind it), then 50 a second; the server "
                    "answers every later probe; %lld probes until connected\n",
                    answeredMs / 1000.0, static_cast<long long>(probes));
        for (const QString& line : log)
            std::printf("   clock | %s\n", qPrintable(line.mid(line.indexOf("velmora.bus"))));
        rows.push_back({"a'", "start to connected with the real server", Seconds(connectedMs),
                        "<= 3 s", connectedMs >= 0 && connectedMs <= 3000});
        rows.push_back({"a'", QString("attempts toward %1").arg(kDeadAddress),
                        QString::number(deadAttempts), "", true});
    }

    // b. Line rate while searching, no server answering.
    {
        responder->reply = QByteArray();
        responder->probes.clear();
        MonitorWatch seen;
        watch = &seen;
        DiscoveringClock clock;
        seen.since.start();
        sockaddr_in clockAt{};
        if (!clock.Start() || !LearnDiscoveryPort(*responder, clockAt, 5000)) {
            std::fprintf(stderr, "b: the clock did not start or sent no probe\n");
            return 1;
        }
        const Counters before = ReadCounters();
        const ProcessUsage usageBefore = UsageOf(clock.Pid());
        const qsizetype probesBefore = responder->probes.size();
        QElapsedTimer flooding;
        flooding.start();
        ReplyFlood flood(plainSocket, clockAt, refusedReply, 0);
        Idle(floodSeconds * 1000);
        flood.Stop();
        const double seconds = flooding.elapsed() / 1000.0;
        const ProcessUsage usageAfter = UsageOf(clock.Pid());
        const Counters used = ReadCounters() - before;
        const qsizetype probesDuring = responder->probes.size() - probesBefore;
        watch = nullptr;
        const qsizetype logLines = clock.Log().size();
        const bool running = clock.Running();
        clock.Stop();

        const double cpu = (usageAfter.cpuSeconds - usageBefore.cpuSeconds) / seconds * 100;
        std::printf("\nb. %.1f s of replies as fast as one sender goes, from %s (on the probe's "
                    "subnet) naming port %u, where nothing listens there; no server answers\n",
                    seconds, SecondHost::kThereAddress, closedPort);
        std::printf("   sent %ld (%.0f a second), read by the clock %ld (%.0f a second), refused "
                    "by its full buffer %ld, the rest (%ld) in the buffer at the end; probes "
                    "%lld during the flood and 1 just before; clock log: %lld lines%s\n",
                    flood.Sent(), flood.Sent() / seconds, used.datagramsRead,
                    used.datagramsRead / seconds, used.bufferDropped,
                    flood.Sent() - used.datagramsRead - used.bufferDropped,
                    static_cast<long long>(probesDuring), static_cast<long long>(logLines),
                    running ? "" : "; THE CLOCK HAS ENDED");
        rows.push_back({"b", QString("connection attempts in %1 s").arg(Number(seconds, 1)),
                        QString::number(used.activeOpens), "<= 10", used.activeOpens <= 10});
        rows.push_back(
            {"b", "clock CPU, % of one core", Number(cpu, 1) + " %", "< 20 %", cpu < 20});
        rows.push_back({"b", "datagrams sent / read by the clock",
                        QString("%1 / %2").arg(flood.Sent()).arg(used.datagramsRead), "", true});
    }

    // c. Line rate while connected to the real server.
    {
        responder->reply = serverReply;
        responder->probes.clear();
        MonitorWatch seen;
        watch = &seen;
        // Every telegram's lateness, in the order they came.
        std::vector<double> all;
        monitor->onClockTelegram = [&all](double latenessMs) { all.push_back(latenessMs); };
        DiscoveringClock clock;
        seen.since.start();
        sockaddr_in clockAt{};
        const int logOns = monitor->Totals().logOns;
        if (!clock.Start() || !LearnDiscoveryPort(*responder, clockAt, 5000) ||
            !WaitUntil([&] { return monitor->Totals().logOns > logOns; }, 5000)) {
            std::fprintf(stderr, "c: the clock did not find the server\n");
            return 1;
        }
        // A few seconds without the flood, to set its figures beside.
        const std::size_t firstQuiet = all.size();
        int telegrams = monitor->Totals().clockTelegrams;
        if (!WaitUntil([&] { return monitor->Totals().clockTelegrams >= telegrams + 4; }, 7000)) {
            std::fprintf(stderr, "c: the clock sends no telegrams\n");
            return 1;
        }
        const Counters before = ReadCounters();
        const ProcessUsage usageBefore = UsageOf(clock.Pid());
        const std::size_t firstFlooded = all.size();
        const std::size_t connections = seen.connectedAtMs.size();
        QElapsedTimer flooding;
        flooding.start();
        ReplyFlood flood(plainSocket, clockAt, refusedReply, 0);
        Idle(floodSeconds * 1000);
        flood.Stop();
        const double seconds = flooding.elapsed() / 1000.0;
        const ProcessUsage usageAfter = UsageOf(clock.Pid());
        const Counters used = ReadCounters() - before;
        const std::vector<double> quiet(all.begin() + static_cast<long>(firstQuiet),
                                        all.begin() + static_cast<long>(firstFlooded));
        const std::vector<double> during(all.begin() + static_cast<long>(firstFlooded), all.end());
        telegrams = monitor->Totals().clockTelegrams;
        Idle(1200);
        const bool stayed = seen.connectedAtMs.size() == connections && seen.disconnections == 0 &&
                            monitor->Totals().clockTelegrams > telegrams;
        watch = nullptr;
        const qsizetype logLines = clock.Log().size();
        clock.Stop();

        const double cpu = (usageAfter.cpuSeconds - usageBefore.cpuSeconds) / seconds * 100;
        const Percentiles flooded(during);
        const Percentiles calm(quiet);
        std::printf("\nc. %.1f s of the same flood while the clock is connected to the real "
                    "server\n",
                    seconds);
        std::printf("   sent %ld (%.0f a second), read by the clock %ld, refused by its full "
                    "buffer %ld; %zu telegrams during the flood; before it, %zu telegrams "
                    "p50 %.1f ms, max %.1f ms; clock log: %lld lines\n",
                    flood.Sent(), flood.Sent() / seconds, used.datagramsRead, used.bufferDropped,
                    during.size(), quiet.size(), calm.p50, calm.max,
                    static_cast<long long>(logLines));
        rows.push_back(
            {"c", "clock CPU, % of one core", Number(cpu, 1) + " %", "< 20 %", cpu < 20});
        rows.push_back(
            {"c", "telegram lateness p50 / p99 / max",
             QString("%1 / %2 / %3 ms")
                 .arg(Number(flooded.p50, 1), Number(flooded.p99, 1), Number(flooded.max, 1)),
             "p99 <= 20 ms", !during.empty() && flooded.p99 <= 20});
        rows.push_back({"c", "connection stayed", stayed ? "yes" : "no", "yes", stayed});
        rows.push_back({"c", "connection attempts during the flood",
                        QString::number(used.activeOpens), "0", used.activeOpens == 0});
    }

    close(forgedSocket);
    close(plainSocket);
    PrintTable(rows);
    std::printf("Attempts: the TCP connects the kernel counted in the clock's network namespace "
                "(toward %s: those the server did not accept).\n",
                kDeadAddress);
    return 0;
}
