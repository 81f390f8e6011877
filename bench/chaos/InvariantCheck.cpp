// SPDX-License-Identifier: MIT
#include "bench/chaos/InvariantCheck.h"

namespace {

QString SecondText(int secondOfDay) {
    return QString("%1:%2:%3")
        .arg(secondOfDay / 3600, 2, 10, QChar('0'))
        .arg(secondOfDay / 60 % 60, 2, 10, QChar('0'))
        .arg(secondOfDay % 60, 2, 10, QChar('0'));
}

} // namespace

void InvariantCheck::Violation(int invariant, const QString& what) {
    ++violations_.at(invariant);
    report_(invariant, what);
}

void InvariantCheck::OnConnection(int connection) {
    connections_[connection];
}

void InvariantCheck::OnTelegram(const CampaignServer::Telegram& telegram, qint64 nowMs) {
    ConnectionState& state = connections_[telegram.connection];
    const QString where = QString("connection %1").arg(telegram.connection);
    if (!state.begun) {
        state.begun = true;
        if (telegram.info.kind != TelegramKind::LogOn)
            Violation(2, where + " began with a " + KindName(telegram.info.kind) +
                             " telegram, not the log-on");
    }
    if (telegram.info.kind != TelegramKind::Clock)
        return;
    ++clockTelegrams_;
    const int second = telegram.info.secondOfDay;
    if (state.previousSecond >= 0 && SecondsAfter(state.previousSecond, second) <= 0)
        Violation(1,
                  where + ": " + SecondText(second) + " after " + SecondText(state.previousSecond));
    state.previousSecond = second;
    if (telegram.heldByServer) {
        ++heldByServer_;
        return;
    }
    const double lateness = ::LatenessMs(second, telegram.receivedMicros);
    lateness_.push_back(lateness);
    if (lateness < 0)
        Violation(1, QString("%1: %2 came %3 ms before its second")
                         .arg(where, SecondText(second))
                         .arg(-lateness, 0, 'f', 1));
    else if (lateness > kMostLateMs)
        Violation(1, QString("%1: %2 came %3 ms after its second began")
                         .arg(where, SecondText(second))
                         .arg(lateness, 0, 'f', 1));
    if (recovery_ && lateness >= 0 && lateness <= kFreshMs) {
        recoveries_[recovery_->label].push_back(static_cast<double>(nowMs - recovery_->sinceMs));
        recovery_.reset();
    }
}

void InvariantCheck::FaultsEnded(qint64 nowMs, const QString& label) {
    recovery_ = Recovery{nowMs, label};
}

void InvariantCheck::RecoveryDue() {
    if (!recovery_ || recovery_->overdue)
        return;
    // Still counted when the telegrams come at last, so the table shows how
    // long it took.
    recovery_->overdue = true;
    Violation(3, "no fresh telegram within 4 s after " + recovery_->label + " ended");
}
