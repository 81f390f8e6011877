// SPDX-License-Identifier: MIT
#include "tools/monitor/ReplyThrottle.h"

#include <algorithm>

namespace {

// Past this many senders, those answered long enough ago are forgotten.
constexpr qsizetype kForgetAbove = 2 * ReplyThrottle::kPerSecond;

} // namespace

bool ReplyThrottle::Allow(const QString& sender, qint64 nowMs) {
    if (budgetAtMs_ >= 0)
        budget_ =
            std::min<double>(kPerSecond, budget_ + (nowMs - budgetAtMs_) * kPerSecond / 1000.0);
    budgetAtMs_ = nowMs;
    const auto last = answered_.constFind(sender);
    // A refusal does not renew the entry: answered at 0, a sender probing every 100 ms is refused
    // at 100 and 200 and answered at 300.
    if (last != answered_.constEnd() && nowMs - *last < kPerSenderMs)
        return false;
    if (budget_ < 1)
        return false;
    budget_ -= 1;
    // Forgetting entries this old changes no decision, since the check above would let those
    // senders pass anyway.
    if (answered_.size() >= kForgetAbove)
        answered_.removeIf(
            [nowMs](const auto& entry) { return nowMs - entry.value() >= kPerSenderMs; });
    answered_.insert(sender, nowMs);
    return true;
}
