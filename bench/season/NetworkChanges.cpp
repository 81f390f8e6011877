// SPDX-License-Identifier: MIT
// Addresses and links that change while the clock is connected to a server on
// a second host: on an unrelated card (addresses come and go, the link goes
// down and up) and on the connection's own card (a second address comes and
// goes; once a batch its link goes down and up, which may cost the
// connection, and the clock's own retry brings it back). The changes go to
// `ip -batch` a hundred at a time, so that they come fast.

#include "bench/season/Season.h"
#include "bench/season/SinkServer.h"
#include "tests/support/SecondHost.h"

#include <QProcess>
#include <string>

namespace {

constexpr long kBatch = 100;

// The next kBatch changes; `own` is the connection's card.
QByteArray Batch(long first, const QString& own, const QString& other) {
    QByteArray commands;
    for (long i = first; i < first + kBatch; ++i) {
        const long step = i % kBatch;
        const QByteArray unrelated = "10.78.0." + QByteArray::number(100 + (i / 4) % 100) + "/24";
        QString line;
        if (step == kBatch - 2)
            line = "link set " + own + " down";
        else if (step == kBatch - 1)
            line = "link set " + own + " up";
        else if (step % 4 == 0)
            line = "address add " + unrelated + " dev " + other;
        else if (step % 4 == 1)
            line = "address del " + unrelated + " dev " + other;
        else if (step % 8 == 2)
            line = "link set " + other + (step % 16 == 2 ? " down" : " up");
        else if (step % 8 == 6)
            line = "link set " + other + " up";
        else if (step % 8 == 3)
            line = "address add 10.77.0.200/24 dev " + own;
        else
            line = "address del 10.77.0.200/24 dev " + own;
        commands += line.toLatin1() + "\n";
    }
    return commands;
}

} // namespace

void RunNetworkChanges(Season& season, PhaseReport& report, long count) {
    TMainForm& form = season.form;
    SecondHost far({"velmora0", "velmora1", "10.77.0", false});
    SecondHost unrelated({"velmora2", "velmora3", "10.78.0", false});
    if (const QString error = far.Create() + unrelated.Create(); !error.isEmpty()) {
        report.notes.push_back("no second host: " + error.toStdString());
        return;
    }
    SinkServer server;
    bool listening = false;
    far.Inside([&] { listening = server.Listen(SecondHost::kThereAddress); });
    if (!listening) {
        report.notes.push_back("cannot listen on the far host");
        return;
    }
    form.ZLVBusModus = zmNeu;
    form.ZLVBusServer = SecondHost::kThereAddress;
    form.ZLVBusPort = std::to_string(server.Port());
    form.ConnectTimer.SetInterval(RunningClock::kFastRetryMs);
    form.ConnectTimerTimer(form.ConnectTimer);
    if (!Pump([&] { return form.ZLVBusVerbunden(); }, 10000)) {
        report.notes.push_back("the clock did not connect to the far host");
        return;
    }
    PumpFor(200);
    report.Start();
    long done = 0;
    long failedBatches = 0;
    for (; done < count && !report.OutOfTime(); done += kBatch) {
        if (done == report.WarmUpCount())
            report.WarmedUp();
        QProcess ip;
        ip.start("ip", {"-force", "-batch", "-"});
        ip.write(Batch(done, "velmora0", "velmora2"));
        ip.closeWriteChannel();
        Pump([&] { return ip.state() == QProcess::NotRunning; }, 10000);
        if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
            ++failedBatches;
        // The clock sees the batch's end, and its retry may connect again.
        PumpFor(30);
    }
    // Back to the one connection before the last count.
    const bool back = Pump([&] { return form.ZLVBusVerbunden(); }, 5000);
    PumpFor(200);
    report.End(done);
    form.ConnectTimer.SetInterval(3600 * 1000);
    report.notes.push_back(std::to_string(server.accepted) + " connections to the far host, " +
                           std::to_string(failedBatches) + " batches with errors, connected at " +
                           "the end: " + (back ? "yes" : "no"));
    form.ZLVBusClient.Close();
    PumpFor(100);
}
