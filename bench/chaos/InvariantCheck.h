// SPDX-License-Identifier: MIT
#pragma once

#include "bench/chaos/CampaignServer.h"

#include <QString>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The promises the link keeps, judged telegram by telegram as the server
// reads them:
//   1. no clock telegram more than 1 s after the start of the second it
//      names, with or without a fault, none before it, no second twice on
//      one connection;
//   2. every connection begins with the log-on, and nothing but clock
//      telegrams follows it;
//   3. within 4 s after the faults end, fresh telegrams flow again;
//   4. the clock lives, shows no box, keeps its descriptors and memory
//      (judged by the campaign, which watches the process);
//   5. while no fault is under way and the link has recovered (from the
//      first fresh telegram on), every second reaches the server exactly
//      once and at most 1 s late: none left out, none twice.
// A bus device that sets its clock from a telegram is wrong by as much as the
// telegram is late, so the first rule knows no excuse: a telegram that was on
// its way when a fault began is as wrong as any other. Only one that waited
// unread in the server's own queue has no lateness known, and is judged for
// its order alone. Times are milliseconds on the campaign's own clock, unless
// they are times of day.
class InvariantCheck {
public:
    static constexpr double kMostLateMs = 1000;
    static constexpr qint64 kRecoveryMs = 4000;
    // A telegram no later than this after its second began is fresh.
    static constexpr double kFreshMs = 1000;

    using Report = std::function<void(int invariant, const QString& what)>;
    explicit InvariantCheck(Report report) : report_(std::move(report)) {}

    void OnConnection(int connection);
    void OnTelegram(const CampaignServer::Telegram& telegram, qint64 nowMs);

    // A fault begins: the fifth rule rests until the link has recovered. The
    // first fault of an episode begins its count of lateness.
    void FaultBegins();
    // Every fault has ended, at `nowMs` on the campaign's clock and
    // `nowMicrosOfDay` by the time of day: the next fresh telegram ends the
    // recovery, counted for `label`, and the fifth rule holds again from the
    // first fresh telegram of a second that began after the end (one sent
    // before may still come, and only the first rule judges it). The
    // episode's lateness goes to `label`, and so does what follows until the
    // next fault begins.
    void FaultsEnded(qint64 nowMs, const QString& label, qint64 nowMicrosOfDay = -1);
    // Called often (every 100 ms): a second that has not come 1 s after it
    // began, while the fifth rule holds, is a violation.
    void Tick(qint64 nowMicrosOfDay);
    // Four seconds after FaultsEnded: a violation unless the recovery is over.
    void RecoveryDue();
    bool Recovering() const { return recovery_.has_value(); }

    void Violation(int invariant, const QString& what);
    static constexpr int kInvariants = 5;

    const std::vector<double>& LatenessMs() const { return lateness_; }
    const std::map<QString, std::vector<double>>& RecoveryMs() const { return recoveries_; }
    int Violations(int invariant) const { return violations_.at(invariant); }
    int HeldByServer() const { return heldByServer_; }
    // How late the telegrams were, by the episode of faults they came in or
    // after (until the next one began), under the label it ended with; ""
    // before the first fault.
    struct Lateness {
        int telegrams = 0;
        int late = 0; // more than kMostLateMs: each a violation of the first rule
        double mostMs = 0;
    };
    const std::map<QString, Lateness>& LatenessBy() const { return latenessBy_; }
    int ClockTelegrams() const { return clockTelegrams_; }
    int Connections() const { return static_cast<int>(connections_.size()); }

private:
    void JudgeSteady(int second, double latenessMs, const QString& where);

    struct ConnectionState {
        bool begun = false;
        int previousSecond = -1;
    };
    // The fifth rule holds: the second that must come next.
    struct Steady {
        int nextSecond;
    };
    struct Recovery {
        qint64 sinceMs;
        QString label;
        bool overdue = false;
    };

    Report report_;
    std::map<int, ConnectionState> connections_;
    std::optional<Recovery> recovery_;
    std::optional<Steady> steady_;
    bool faultUnderWay_ = false;
    // The fifth rule waits to be taken up: from any second at the start,
    // after faults from a second that began at this time of day or later.
    bool steadyPending_ = true;
    qint64 steadyFromMicros_ = -1;
    std::vector<double> lateness_;
    std::map<QString, std::vector<double>> recoveries_;
    std::array<int, 6> violations_{}; // by invariant, 1 to 5
    int heldByServer_ = 0;
    // The episode under way, whose label is known only when it ends.
    Lateness episode_;
    std::optional<QString> label_ = QString(); // where lateness goes now; none: to episode_
    std::map<QString, Lateness> latenessBy_;
    int clockTelegrams_ = 0;
};
