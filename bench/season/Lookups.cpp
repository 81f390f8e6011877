// SPDX-License-Identifier: MIT
// The server by name, through a name server of the bench's own: lookups that
// succeed (and the connection is reset at once), that fail (no such name, or
// the server cannot answer now) and a few that time out, as long as the
// resolver waits. The outcomes come in blocks, so that the box of a name
// that is not found is shown once a block, not once a lookup.

#include "bench/season/Season.h"
#include "bench/season/SinkServer.h"
#include "tests/support/NameServer.h"

#include <string>

namespace {

constexpr const char* kBusName = "bus.velmora.test";
constexpr long kBlock = 1000;
// One lookup in kSilentEvery meets a name server that never answers.
constexpr long kSilentEvery = 2000;

} // namespace

void RunLookups(Season& season, PhaseReport& report, long count) {
    TMainForm& form = season.form;
    NameServer names;
    SinkServer server;
    server.mode = SinkServer::Mode::Reset;
    if (!names.Listen() || !server.Listen("127.0.0.1")) {
        report.notes.push_back("cannot listen");
        return;
    }
    names.address = QHostAddress::LocalHost;
    form.ZLVBusModus = zmNeu;
    form.ZLVBusServer = kBusName;
    form.ZLVBusPort = std::to_string(server.Port());
    long outcomes[4] = {};
    const long connectsBefore = season.connects;
    report.Start();
    long done = 0;
    for (; done < count && !report.OutOfTime(); ++done) {
        if (done == report.WarmUpCount())
            report.WarmedUp();
        const NameServer::Mode modes[] = {NameServer::Mode::Answer, NameServer::Mode::NotFound,
                                          NameServer::Mode::Failure};
        names.mode = done % kSilentEvery == kSilentEvery - 1 ? NameServer::Mode::Silent
                                                             : modes[(done / kBlock) % 3];
        ++outcomes[static_cast<int>(names.mode)];
        form.ConnectTimerTimer(form.ConnectTimer);
        if (form.ZLVBusVerbunden())
            Pump([&] { return !form.ZLVBusVerbunden(); }, 5000);
    }
    report.End(done);
    report.notes.push_back(std::to_string(outcomes[1]) + " answered (" +
                           std::to_string(season.connects - connectsBefore) + " connected), " +
                           std::to_string(outcomes[2]) + " not found, " +
                           std::to_string(outcomes[3]) + " server failures, " +
                           std::to_string(outcomes[0]) + " unanswered; queries " +
                           std::to_string(names.queries) + ", boxes shown " +
                           std::to_string(season.clock.boxes.seen().size()));
}
