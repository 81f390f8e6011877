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
//   1. no clock telegram more than 5 s after the start of the second it
//      names, none before it, no second twice on one connection;
//   2. every connection begins with the log-on;
//   3. within 4 s after the faults end, fresh telegrams flow again;
//   4. the clock lives, shows no box, keeps its descriptors and memory
//      (judged by the campaign, which watches the process).
// Times are milliseconds on the campaign's own clock.
class InvariantCheck {
public:
    static constexpr double kMostLateMs = 5000;
    static constexpr qint64 kRecoveryMs = 4000;
    // A telegram no later than this after its second began is fresh.
    static constexpr double kFreshMs = 1000;

    using Report = std::function<void(int invariant, const QString& what)>;
    explicit InvariantCheck(Report report) : report_(std::move(report)) {}

    void OnConnection(int connection);
    void OnTelegram(const CampaignServer::Telegram& telegram, qint64 nowMs);

    // Every fault has ended: the next fresh telegram ends the recovery,
    // counted for `label`.
    void FaultsEnded(qint64 nowMs, const QString& label);
    // Four seconds after FaultsEnded: a violation unless the recovery is over.
    void RecoveryDue();
    bool Recovering() const { return recovery_.has_value(); }

    void Violation(int invariant, const QString& what);

    const std::vector<double>& LatenessMs() const { return lateness_; }
    const std::map<QString, std::vector<double>>& RecoveryMs() const { return recoveries_; }
    int Violations(int invariant) const { return violations_.at(invariant); }
    int HeldByServer() const { return heldByServer_; }
    int ClockTelegrams() const { return clockTelegrams_; }
    int Connections() const { return static_cast<int>(connections_.size()); }

private:
    struct ConnectionState {
        bool begun = false;
        int previousSecond = -1;
    };
    struct Recovery {
        qint64 sinceMs;
        QString label;
        bool overdue = false;
    };

    Report report_;
    std::map<int, ConnectionState> connections_;
    std::optional<Recovery> recovery_;
    std::vector<double> lateness_;
    std::map<QString, std::vector<double>> recoveries_;
    std::array<int, 5> violations_{};
    int heldByServer_ = 0;
    int clockTelegrams_ = 0;
};
