// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

// Decides which discovery probes get an answer. A clock probes once a
// second; a sender that probes faster, or a flood from many senders, would
// otherwise have the monitor send as many answers as it receives probes. A
// sender (address and port: clocks on one host probe from ports of their own)
// gets at most one answer each kPerSenderMs, and all senders together at
// most kPerSecond answers a second, with as many at once.
class ReplyThrottle {
public:
    static constexpr qint64 kPerSenderMs = 250;
    static constexpr int kPerSecond = 50;

    // Whether the sender may have an answer at nowMs (a monotonic time);
    // one it may have is counted as given.
    bool Allow(const QString& sender, qint64 nowMs);

private:
    // Senders answered within the last kPerSenderMs, and when: kept small,
    // since at most kPerSecond are answered a second.
    QHash<QString, qint64> answered_;
    double budget_ = kPerSecond;
    qint64 budgetAtMs_ = -1;
};
