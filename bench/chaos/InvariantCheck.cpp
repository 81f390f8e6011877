// SPDX-License-Identifier: MIT
#include "bench/chaos/InvariantCheck.h"

#include <algorithm>

namespace {

// Judges each telegram as it arrives and keeps the counts and lateness figures for the campaign.
// OnTelegram checks the order on its connection, then the lateness, and may then start or advance
// the steady flow and end a recovery. FaultBegins and FaultsEnded switch between these states,
// while Tick and RecoveryDue find what never arrived and so depend on being called in time.
constexpr int kSecondsPerDay = 86400;

QString SecondText(int secondOfDay) {
    return QString("%1:%2:%3")
        .arg(secondOfDay / 3600, 2, 10, QChar('0'))
        .arg(secondOfDay / 60 % 60, 2, 10, QChar('0'))
        .arg(secondOfDay % 60, 2, 10, QChar('0'));
}

} // namespace

void InvariantCheck::Violation(int invariant, const QString& what) {
    // Counted before the report, so the callback already sees the new total. Slot 0 stays unused,
    // and at() throws for a number above 5.
    ++violations_.at(invariant);
    report_(invariant, what);
}

void InvariantCheck::OnConnection(int connection) {
    // The lookup alone creates the entry, so a connection that never sends a telegram is counted
    // too.
    connections_[connection];
}

void InvariantCheck::OnTelegram(const CampaignServer::Telegram& telegram, qint64 nowMs) {
    ConnectionState& state = connections_[telegram.connection];
    const QString where = QString("connection %1").arg(telegram.connection);
    const bool firstTelegram = !state.begun;
    if (!state.begun) {
        state.begun = true;
        if (telegram.info.kind != TelegramKind::LogOn)
            Violation(2, where + " began with a " + KindName(telegram.info.kind) +
                             " telegram, not the log-on");
    }
    if (telegram.info.kind != TelegramKind::Clock) {
        if (!firstTelegram)
            Violation(2,
                      where + ": a " + KindName(telegram.info.kind) + " telegram after the first");
        return;
    }
    ++clockTelegrams_;
    const int second = telegram.info.secondOfDay;
    // -1 means no clock telegram yet on this connection. Zero is a repeat and counts as a
    // violation like a step back.
    if (state.previousSecond >= 0 && SecondsAfter(state.previousSecond, second) <= 0)
        Violation(1,
                  where + ": " + SecondText(second) + " after " + SecondText(state.previousSecond));
    // Moved on even after a violation: seconds 5, 3, 4 give one violation, not two.
    state.previousSecond = second;
    if (telegram.heldByServer) {
        ++heldByServer_;
        return;
    }
    // The leading :: is needed because the member LatenessMs() hides the free function.
    const double lateness = ::LatenessMs(second, telegram.receivedMicros);
    lateness_.push_back(lateness);
    // No label means faults are under way, and the figures wait in episode_ until the label is
    // known.
    Lateness& tally = label_ ? latenessBy_[*label_] : episode_;
    ++tally.telegrams;
    tally.mostMs = std::max(tally.mostMs, lateness);
    if (lateness > kMostLateMs)
        ++tally.late;
    if (lateness < 0)
        Violation(1, QString("%1: %2 came %3 ms before its second")
                         .arg(where, SecondText(second))
                         .arg(-lateness, 0, 'f', 1));
    else if (lateness > kMostLateMs)
        Violation(1, QString("%1: %2 came %3 ms after its second began")
                         .arg(where, SecondText(second))
                         .arg(lateness, 0, 'f', 1));
    const bool fresh = lateness >= 0 && lateness <= kFreshMs;
    if (steady_) {
        JudgeSteady(second, lateness, where);
    } else if (fresh && !faultUnderWay_ && steadyPending_ &&
               (steadyFromMicros_ < 0 || ::LatenessMs(second, steadyFromMicros_) <= 0)) {
        // Only a second that began at or after the end of the faults starts the flow. If they
        // ended 0.4 s into second 100, that second is 400 ms late against the end and is passed
        // over; 101 is taken and 102 becomes due.
        steady_ = Steady{(second + 1) % kSecondsPerDay};
        steadyPending_ = false;
    }
    if (recovery_ && fresh) {
        recoveries_[recovery_->label].push_back(static_cast<double>(nowMs - recovery_->sinceMs));
        recovery_.reset();
    }
}

// With second 10 due, 11 reports 10 as left out, and 12 reports 10 to 11. Adding a day less one
// second keeps the end of that range from going negative at midnight.
void InvariantCheck::JudgeSteady(int second, double latenessMs, const QString& where) {
    const int expected = steady_->nextSecond;
    const int after = SecondsAfter(expected, second);
    QString fault;
    if (after < 0)
        fault = SecondText(second) + " came again or out of order, " + SecondText(expected) +
                " was due";
    else if (after == 1)
        fault = SecondText(expected) + " was left out";
    else if (after > 1)
        fault = QString("%1 to %2 were left out")
                    .arg(SecondText(expected),
                         SecondText((second + kSecondsPerDay - 1) % kSecondsPerDay));
    else if (latenessMs > kFreshMs)
        fault = QString("%1 came %2 ms after its second began")
                    .arg(SecondText(second))
                    .arg(latenessMs, 0, 'f', 1);
    if (fault.isEmpty()) {
        steady_->nextSecond = (second + 1) % kSecondsPerDay;
        return;
    }
    // One violation for each quiet time: what follows a first fault of the
    // flow is its consequence. The next recovery judges afresh.
    steady_.reset();
    Violation(5, where + " with no fault under way: " + fault);
}

void InvariantCheck::Tick(qint64 nowMicrosOfDay) {
    // With second 100 due, a call at 101.0 s still passes and one at 101.1 s reports.
    if (!steady_ || ::LatenessMs(steady_->nextSecond, nowMicrosOfDay) <= kFreshMs)
        return;
    const QString second = SecondText(steady_->nextSecond);
    // Cleared so that the following ticks do not report the same gap again; the text was taken
    // first because it needs steady_.
    steady_.reset();
    Violation(5, "with no fault under way: " + second +
                     " did not reach the server within 1 s after it began");
}

void InvariantCheck::FaultBegins() {
    // A second fault on top of the first joins the same episode and keeps its figures.
    if (!faultUnderWay_) {
        episode_ = {};
        label_.reset();
    }
    faultUnderWay_ = true;
    steadyPending_ = false;
    steady_.reset();
}

void InvariantCheck::FaultsEnded(qint64 nowMs, const QString& label, qint64 nowMicrosOfDay) {
    faultUnderWay_ = false;
    // The same label can end many episodes, so counts add up while the worst lateness is a
    // maximum.
    Lateness& tally = latenessBy_[label];
    tally.telegrams += episode_.telegrams;
    tally.late += episode_.late;
    tally.mostMs = std::max(tally.mostMs, episode_.mostMs);
    episode_ = {};
    label_ = label;
    steadyPending_ = true;
    steadyFromMicros_ = nowMicrosOfDay;
    recovery_ = Recovery{nowMs, label};
}

void InvariantCheck::RecoveryDue() {
    // The recovery stays open after the violation, so overdue keeps a repeated call from reporting
    // it twice.
    if (!recovery_ || recovery_->overdue)
        return;
    // Still counted when the telegrams come at last, so the table shows how
    // long it took.
    recovery_->overdue = true;
    Violation(3, "no fresh telegram within 4 s after " + recovery_->label + " ended");
}
