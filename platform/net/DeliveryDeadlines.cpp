// SPDX-License-Identifier: MIT
#include "platform/net/DeliveryDeadlines.h"

#include <algorithm>

void DeliveryDeadlines::MustArrive(std::uint64_t through, Clock::time_point by) {
    const Clock::time_point resetAt = by - kResetAhead;
    // Bytes given later are acknowledged after those before them, so a
    // deadline earlier than one before it holds for both.
    while (!due_.empty() && due_.back().resetAt >= resetAt)
        due_.pop_back();
    if (!due_.empty() && due_.back().through >= through)
        return;
    due_.push_back({through, resetAt});
}

LinkWatch::Verdict DeliveryDeadlines::Judge(std::uint64_t acknowledged, Clock::time_point now) {
    while (!due_.empty() && due_.front().through <= acknowledged)
        due_.pop_front();
    if (due_.empty())
        return {};
    const Clock::time_point resetAt = due_.front().resetAt;
    if (now >= resetAt)
        return {LinkWatch::Verdict::Kind::Lost};
    return {LinkWatch::Verdict::Kind::LookAgain,
            std::chrono::ceil<std::chrono::milliseconds>(resetAt - now)};
}
