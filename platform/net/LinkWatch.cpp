// SPDX-License-Identifier: MIT
#include "platform/net/LinkWatch.h"

#include <algorithm>
#include <utility>

// Turns successive readings of a connection's queue into verdicts. Sent() keeps the first send
// since the last judgement, and Judge() consumes it, so that a stall is counted from that send
// rather than from the reading that found it. heldSince_ carries the stall from one reading to the
// next. The same timeout, rounded up to whole seconds and at least one, starts keepalive: 2500 ms
// gives 3 s.
std::chrono::seconds LinkWatch::KeepIdle() const {
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(ackTimeout_));
}

bool LinkWatch::WouldLeaveAtOnce(const LinkReading& reading, std::size_t length) {
    return reading.unsent == 0 && reading.Takes(length);
}

LinkWatch::Verdict LinkWatch::Judge(const LinkReading& reading, Clock::time_point now) {
    using std::chrono::milliseconds;
    // Whatever this judgement finds, the sends before it are judged.
    const std::optional<Clock::time_point> firstSend = std::exchange(firstUnjudgedSend_, {});
    if (ackTimeout_.count() <= 0)
        return {};
    // Each rule that is still open says when to look again; the soonest wins.
    std::optional<milliseconds> lookAgain;
    const auto lookAgainIn = [&](milliseconds wait) {
        lookAgain = lookAgain ? std::min(*lookAgain, wait) : wait;
    };

    const bool heldBack =
        reading.unsent > 0 && reading.inFlight == 0 && reading.Takes(reading.unsent);
    if (!heldBack)
        heldSince_.reset();
    else if (!heldSince_)
        heldSince_ = firstSend.value_or(now);
    // May already be Lost on the first reading that finds the stall, as heldSince_ can lie well
    // before `now`.
    if (heldSince_) {
        const auto held = std::chrono::duration_cast<milliseconds>(now - *heldSince_);
        if (held >= ackTimeout_)
            return {Verdict::Kind::Lost};
        lookAgainIn(ackTimeout_ - held);
    }

    // With a timeout of 5 s, sinceAck 6000 and sinceSend 200, the last transmission is still
    // unanswered but young: look again in 300 ms.
    if (reading.inFlight > 0) {
        if (reading.sinceAck < ackTimeout_)
            lookAgainIn(ackTimeout_ - reading.sinceAck);
        else if (reading.sinceAck <= reading.sinceSend)
            lookAgainIn(ackTimeout_); // our last transmission was answered
        else if (reading.sinceSend < kAnswerTime)
            lookAgainIn(kAnswerTime - reading.sinceSend);
        else
            return {Verdict::Kind::Lost};
    }
    if (lookAgain)
        return {Verdict::Kind::LookAgain, *lookAgain};
    return {};
}
