// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

// A timer locked to the real-time clock: it ticks at every whole multiple of
// Interval milliseconds of wall-clock time (with 500: at .000 and .500 of each
// second), never before. A tick that comes late does not make up for the
// boundaries it missed; the next one is the next boundary after the tick.
//
// Works on a timerfd armed once, periodic from an absolute expiry on
// CLOCK_REALTIME: a tick costs the one read of it. When the clock is stepped
// the kernel cancels the timer, and it is armed again for the next boundary
// of the new time. Qt's own timers run on the monotonic
// clock and round to milliseconds, so they would drift off the second.
// Where the kernel refuses to arm the timerfd, the timer says so in the log
// and ticks by a message-loop timer aimed at the same boundary, still never
// before it, until the timerfd can be armed again.
//
// The first whole multiple of the period strictly after now, in nanoseconds
// of wall-clock time: where the timer ticks next, also right after the clock
// was set. Never now itself, so a tick never comes early.
std::int64_t NextBoundaryNanos(std::int64_t nowNanos, std::int64_t periodNanos);

class WallClockTimer {
public:
    explicit WallClockTimer(int intervalMs = 1000);
    WallClockTimer(const WallClockTimer&) = delete;
    WallClockTimer& operator=(const WallClockTimer&) = delete;

    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    std::function<void(WallClockTimer& Sender)> OnTimer;
    // The wall clock was set: by how much (forward positive), give or take
    // what it was slewed since the last tick.
    std::function<void(WallClockTimer& Sender, std::chrono::nanoseconds Step)> OnClockStepped;

private:
    void Arm();
    void OnExpired();
    // The kernel refused to arm for `next`: the message loop's timer aims at it.
    void ArmFallback(std::int64_t next, int error);
    void OnFallback();
    // Runs the tick handler.
    void Tick();

    UniqueFd fd_;
    QSocketNotifier notifier_{QSocketNotifier::Read};
    int interval_;
    bool enabled_ = true;
    std::int64_t wallClockOffset_ = 0; // at the last tick or arming
    QTimer fallback_;
    std::int64_t fallbackAt_ = 0; // the boundary it aims at
    bool refused_ = false;        // the last arming of the timerfd failed
};
