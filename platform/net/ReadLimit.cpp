// SPDX-License-Identifier: MIT
#include "platform/net/ReadLimit.h"

#include <algorithm>

// Judges the waiting datagram by counters that last one slice: StartSlice() clears them, and
// Seen() searches the part of senders_ that Next() has filled. Limits() is not consulted here, so
// the caller must do so.
ReadLimit::Step ReadLimit::Next(std::optional<in_addr> sender, Clock::time_point now) {
    if (now - start_ >= slice_)
        StartSlice(now);
    const bool seen = !sender || Seen(*sender);
    if (raised_ < count_) {
        ++raised_;
        if (!seen && sendersSeen_ < kSenders)
            senders_[sendersSeen_++] = sender->s_addr;
        return Step::Raise;
    }
    if (pastBudget_ >= kReadsPastBudget)
        return Step::Stop;
    if (seen) {
        ++pastBudget_;
        ++dropped_;
        return Step::Drop;
    }
    // Only a known sender gets this far, since a missing one counts as seen, so dereferencing it
    // below is valid.
    if (sendersSeen_ >= kSenders)
        return Step::Stop;
    ++pastBudget_;
    ++raised_;
    senders_[sendersSeen_++] = sender->s_addr;
    return Step::Raise;
}

bool ReadLimit::Spent(Clock::time_point now) const {
    return Limits() && now - start_ < slice_ && raised_ >= count_;
}

void ReadLimit::StartSlice(Clock::time_point now) {
    start_ = now;
    raised_ = 0;
    pastBudget_ = 0;
    dropped_ = 0;
    sendersSeen_ = 0;
}

bool ReadLimit::Seen(in_addr sender) const {
    const auto end = senders_.begin() + sendersSeen_;
    return std::find(senders_.begin(), end, sender.s_addr) != end;
}
