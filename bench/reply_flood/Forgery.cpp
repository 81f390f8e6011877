// SPDX-License-Identifier: MIT
// The forged replies of the discovery flood: from an address on the link
// that nobody holds, beside a real server that answers every probe.
#include "bench/reply_flood/Datagrams.h"
#include "bench/reply_flood/NamespaceCounters.h"
#include "bench/reply_flood/Scenarios.h"

#include "bench/BenchSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr int kForgedPerSecond = 50;
constexpr int kFirstScenarioSeconds = 15;
// How soon after its start the clock must be with the real server.
constexpr qint64 kConnectedWithinMs = 3000;

bool ConnectedInTime(qint64 connectedMs) {
    return connectedMs >= 0 && connectedMs <= kConnectedWithinMs;
}

} // namespace

bool RunForgeryBesideServer(FarSide& far) {
    const Counters before = ReadCounters();
    Scenario run(far);
    MonitorWatch& seen = run.seen;
    if (!run.Start(far.serverReply, "a"))
        return false;
    ReplyFlood forged(far.forgedSocket, run.clockAt, far.serverReply, kForgedPerSecond);
    const qint64 floodFromMs = seen.since.elapsed();
    WaitUntil([&] { return seen.since.elapsed() >= kFirstScenarioSeconds * 1000; },
              kFirstScenarioSeconds * 1000 + 1000);
    const int telegrams = far.monitor->Totals().clockTelegrams;
    Idle(1200); // a connection still standing sends another
    const bool stayed = seen.connectedAtMs.size() == 1 && seen.disconnections == 0 &&
                        far.monitor->Totals().clockTelegrams > telegrams;
    const qint64 connectedMs = seen.connectedAtMs.empty() ? -1 : seen.connectedAtMs.front();
    const Counters untilRestart = ReadCounters() - before;
    const long acceptedUntilRestart = static_cast<long>(seen.connectedAtMs.size());

    // The server ends: the clock sees its connection closed and searches
    // again, the forged replies among the answers.
    const qint64 restartAtMs = seen.since.elapsed();
    if (!Succeeded("a: the monitor did not listen again", far.ServeAgain()))
        return false;
    WaitUntil([&] { return seen.connectedAtMs.size() >= 2; }, 6000);
    const qint64 reconnectedMs =
        seen.connectedAtMs.size() >= 2 ? seen.connectedAtMs[1] - restartAtMs : -1;
    Idle(500);
    forged.Stop();
    const Counters used = ReadCounters() - before;
    far.watch = nullptr;
    const QStringList log = run.clock.Log();
    const int attemptLines = run.clock.LinesNaming(QString("attempt to ") + kDeadAddress);
    run.clock.Stop();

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
    std::vector<Row>& rows = far.rows;
    rows.push_back({"a", "start to connected with the real server", Seconds(connectedMs), "<= 3 s",
                    ConnectedInTime(connectedMs)});
    rows.push_back({"a", QString("stayed connected to %1 s").arg(kFirstScenarioSeconds),
                    stayed ? "yes"
                           : QString("no (%1 connections, %2 closed)")
                                 .arg(seen.connectedAtMs.size())
                                 .arg(seen.disconnections),
                    "yes", stayed, true});
    rows.push_back({"a", QString("attempts toward %1 until then").arg(kDeadAddress),
                    QString::number(deadBefore), "", true});
    rows.push_back(
        {"a", "server back to reconnected, forgery going on", Seconds(reconnectedMs), "", true});
    rows.push_back({"a", QString("attempts toward %1 in all").arg(kDeadAddress),
                    QString::number(deadAttempts), "", true});
    return true;
}

// The worst case of a: nothing the forger sent before the first probe can
// count against him then, as the clock's discovery port exists only from
// that probe on. The server's own answer to it follows at once; then the
// forgery goes on at 50 a second and the server answers every probe as in a.
bool RunForgerFirst(FarSide& far) {
    const Counters before = ReadCounters();
    Scenario run(far);
    MonitorWatch& seen = run.seen;
    if (!run.Start(QByteArray(), "a'"))
        return false;
    const auto to = reinterpret_cast<const sockaddr*>(&run.clockAt);
    const QByteArray& reply = far.serverReply;
    const bool answered =
        sendto(far.forgedSocket, reply.constData(), reply.size(), 0, to, sizeof run.clockAt) > 0 &&
        sendto(far.plainSocket, reply.constData(), reply.size(), 0, to, sizeof run.clockAt) > 0;
    const int sendError = errno;
    const qint64 answeredMs = seen.since.elapsed();
    far.responder->reply = reply;
    ReplyFlood forged(far.forgedSocket, run.clockAt, reply, kForgedPerSecond);
    WaitUntil([&] { return !seen.connectedAtMs.empty(); }, 8000);
    Idle(300);
    forged.Stop();
    const Counters used = ReadCounters() - before;
    far.watch = nullptr;
    const qint64 connectedMs = seen.connectedAtMs.empty() ? -1 : seen.connectedAtMs.front();
    const qsizetype probes = far.responder->probes.size();
    const QStringList log = run.clock.Log();
    run.clock.Stop();
    if (!answered) {
        std::fprintf(stderr, "a': the first probe could not be answered: %s\n",
                     std::strerror(sendError));
        return false;
    }
    const long deadAttempts = used.activeOpens - static_cast<long>(seen.connectedAtMs.size());
    std::printf("\na'. the forger answers the first probe first, %.2f s after the start "
                "(the server's answer right behind it), then 50 a second; the server "
                "answers every later probe; %lld probes until connected\n",
                answeredMs / 1000.0, static_cast<long long>(probes));
    for (const QString& line : log)
        std::printf("   clock | %s\n", qPrintable(line.mid(line.indexOf("velmora.bus"))));
    far.rows.push_back({"a'", "start to connected with the real server", Seconds(connectedMs),
                        "<= 3 s", ConnectedInTime(connectedMs)});
    far.rows.push_back({"a'", QString("attempts toward %1").arg(kDeadAddress),
                        QString::number(deadAttempts), "", true});
    return true;
}
