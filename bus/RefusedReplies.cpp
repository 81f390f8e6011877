// SPDX-License-Identifier: MIT
#include "bus/RefusedReplies.h"

#include <string>

// Counts refusals by reason and turns some calls into a log line. Each call adds to the counts
// first, then decides from the time since the last line and the reasons already reported. There is
// no timer, so a held-back count waits for a later call to bring it out.
std::optional<std::string> RefusedReplies::Refused(DiscoveryGate::Refusal reason,
                                                   const std::string& from, Clock::time_point now,
                                                   long count) {
    // Only the reported reasons are forgotten here. Counts not yet written out stay and go into
    // the next line.
    if (!lastRefusal_ || now - *lastRefusal_ >= kCountEvery)
        reported_ = {};
    lastRefusal_ = now;
    const auto index = static_cast<std::size_t>(reason);
    sinceLine_[index] += count;

    bool newReason = false;
    for (std::size_t i = 0; i < sinceLine_.size(); ++i)
        newReason = newReason || (sinceLine_[i] > 0 && !reported_[i]);
    // Before the first line the gap counts as endless, so neither waiting time holds it back.
    const auto sinceLine = lastLine_ ? now - *lastLine_ : Clock::duration::max();
    std::string line;
    // A new reason 20 seconds after a line returns nothing, but stays unreported, so the first
    // refusal at 60 seconds or later writes it.
    if (newReason && sinceLine >= kNewReasonEvery)
        line = "discovery replies refused: ";
    else if (sinceLine >= kCountEvery)
        line = "discovery replies refused in the last " +
               std::to_string(std::chrono::duration_cast<std::chrono::minutes>(sinceLine).count()) +
               " min: ";
    else
        return std::nullopt;
    line += Counts();
    if (!from.empty())
        line += std::string("; the last from ") + from + ", " + RefusalText(reason);
    for (std::size_t i = 0; i < sinceLine_.size(); ++i)
        reported_[i] = reported_[i] || sinceLine_[i] > 0;
    sinceLine_ = {};
    lastLine_ = now;
    return line;
}

std::string RefusedReplies::Counts() const {
    std::string text;
    for (std::size_t i = 0; i < sinceLine_.size(); ++i) {
        if (sinceLine_[i] == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(sinceLine_[i]) + " " +
                RefusalText(static_cast<DiscoveryGate::Refusal>(i));
    }
    return text;
}
