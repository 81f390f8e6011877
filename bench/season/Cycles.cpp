// SPDX-License-Identifier: MIT
// Connect, log on, lose the link: against servers that close each connection
// at once, reset it, or never answer (a second host whose address is gone,
// so nothing answers and nothing resets). The connect tick is called
// directly, each attempt to its outcome, then the loss is waited for. The
// two servers take turns by the thousand, not by the attempt: another server
// ends the log's summary of a flapping one, so that taking turns each time
// would write every connection, as the log should.

#include "bench/season/Season.h"
#include "bench/season/SinkServer.h"
#include "tests/support/SecondHost.h"

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Every kBlackHoleEvery-th attempt goes to the host that never answers. Its
// time limit is the socket's TCP_USER_TIMEOUT, which the kernel looks at only
// when the SYN is sent again, a second after the first: however short the
// limit, such an attempt takes a second, so there are few of them.
constexpr long kBlackHoleEvery = 1000;
constexpr long kServerTurn = 1000;
constexpr std::chrono::milliseconds kBlackHoleLimit{20};
constexpr std::chrono::milliseconds kClockConnectLimit{1500}; // as the window sets it

} // namespace

void RunCycles(Season& season, PhaseReport& report, long count) {
    TMainForm& form = season.form;
    SinkServer closing;
    SinkServer resetting;
    closing.mode = SinkServer::Mode::Close;
    resetting.mode = SinkServer::Mode::Reset;
    SecondHost gone({"velmora4", "velmora5", "10.79.0", false});
    if (!closing.Listen("127.0.0.1") || !resetting.Listen("127.0.0.1")) {
        report.notes.push_back("cannot listen");
        return;
    }
    if (const QString error = gone.Create();
        !error.isEmpty() || !gone.SetPresent(false).isEmpty()) {
        report.notes.push_back("no black hole: " + error.toStdString());
        return;
    }
    form.ZLVBusModus = zmNeu;
    form.ZLVBusClient.SetConnectTimeout(kBlackHoleLimit);
    long stuck = 0;
    double kindMs[3] = {};
    const long connectsBefore = season.connects;
    const long errorsBefore = season.connectErrors;
    const long lossesBefore = season.losses;
    QElapsedTimer attempt;
    report.Start();
    long done = 0;
    for (; done < count && !report.OutOfTime(); ++done) {
        if (done == report.WarmUpCount())
            report.WarmedUp();
        const int kind =
            done % kBlackHoleEvery == kBlackHoleEvery - 1 ? 2 : (done / kServerTurn) % 2;
        attempt.start();
        if (kind == 2) {
            form.ZLVBusServer = gone.ThereAddress().toStdString();
            form.ZLVBusPort = "50099";
        } else {
            form.ZLVBusServer = "127.0.0.1";
            form.ZLVBusPort = std::to_string(kind == 1 ? closing.Port() : resetting.Port());
        }
        form.ConnectTimerTimer(form.ConnectTimer);
        if (form.ZLVBusVerbunden() && !Pump([&] { return !form.ZLVBusVerbunden(); }, 5000))
            ++stuck;
        kindMs[kind] += attempt.nsecsElapsed() / 1e6;
    }
    report.End(done);
    form.ZLVBusClient.SetConnectTimeout(kClockConnectLimit);
    char times[160];
    std::snprintf(times, sizeof times,
                  "; time in attempts: %.0f ms resetting, %.0f ms closing, %.0f ms black hole",
                  kindMs[0], kindMs[1], kindMs[2]);
    report.notes.push_back(std::to_string(season.connects - connectsBefore) + " connected, " +
                           std::to_string(season.losses - lossesBefore) + " lost, " +
                           std::to_string(season.connectErrors - errorsBefore) + " failed (every " +
                           std::to_string(kBlackHoleEvery) + "th to the black hole), " +
                           std::to_string(stuck) + " not lost within 5 s; servers accepted " +
                           std::to_string(closing.accepted + resetting.accepted) + times);
}
