// SPDX-License-Identifier: MIT
#include "platform/time/WallClockTimer.h"

#include "platform/time/TimerTick.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/timerfd.h>

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t Nanos(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

std::int64_t RealTimeNanos() {
    return Nanos(CLOCK_REALTIME);
}

// How far the wall clock is ahead of the monotonic clock: a step of the wall
// clock changes it by the step.
std::int64_t WallClockOffsetNanos() {
    // The clocks are read one after the other, so the result also holds the short time between the
    // two reads.
    return RealTimeNanos() - Nanos(CLOCK_MONOTONIC);
}

} // namespace

std::int64_t NextBoundaryNanos(std::int64_t nowNanos, std::int64_t periodNanos) {
    // The division drops the part of the period already begun: with a period of 500 ms, 1250 ms
    // gives (2 + 1) * 500 = 1500, and exactly 1500 gives 2000. The period must not be zero; Arm()
    // calls this only for a positive interval.
    return (nowNanos / periodNanos + 1) * periodNanos;
}

WallClockTimer::WallClockTimer(int intervalMs)
    : fd_(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)), interval_(intervalMs) {
    if (!fd_.valid())
        throw std::runtime_error("timerfd_create failed: errno " + std::to_string(errno));
    // The notifier needs its descriptor and its handler before Arm() enables it.
    notifier_.setSocket(fd_.get());
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnExpired(); });
    Arm();
}

void WallClockTimer::SetInterval(int milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Arm();
}

void WallClockTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Arm();
}

void WallClockTimer::Arm() {
    itimerspec spec{};
    const bool running = enabled_ && interval_ > 0;
    // When not running, the expiry stays all zero, which disarms the timerfd.
    if (running) {
        const std::int64_t next =
            NextBoundaryNanos(RealTimeNanos(), std::int64_t{interval_} * kNanosPerMilli);
        spec.it_value.tv_sec = static_cast<time_t>(next / kNanosPerSecond);
        spec.it_value.tv_nsec = static_cast<long>(next % kNanosPerSecond);
    }
    // The cancel flag works only with an absolute expiry on this clock; it makes the read in
    // OnExpired() fail with ECANCELED after the clock was set.
    timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
    notifier_.setEnabled(running);
    // The baseline from which OnExpired() measures the next step.
    wallClockOffset_ = WallClockOffsetNanos();
}

void WallClockTimer::OnExpired() {
    std::uint64_t expirations = 0;
    // Reading clears the expiry, without which the descriptor would stay readable and the notifier
    // would keep firing. The count is not used, so several missed boundaries give one tick.
    const ssize_t n = read(fd_.get(), &expirations, sizeof expirations);
    const bool clockStepped = n < 0 && errno == ECANCELED;
    if (n < 0 && !clockStepped)
        return; // spurious wake-up: the expiry is still pending
    // Taken before Arm() replaces the baseline: a clock set 2 s forward gives about
    // +2'000'000'000.
    const std::chrono::nanoseconds step(WallClockOffsetNanos() - wallClockOffset_);
    // Re-arm before the handler runs, so that the next tick is the next
    // boundary however long the handler takes.
    Arm();
    // A step raises OnClockStepped in place of OnTimer; ticks resume at the boundary just armed.
    if (clockStepped) {
        RunTickHandler([this, step] {
            if (OnClockStepped)
                OnClockStepped(*this, step);
        });
        return;
    }
    RunTickHandler([this] {
        if (OnTimer)
            OnTimer(*this);
    });
}
