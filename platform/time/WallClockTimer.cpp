// SPDX-License-Identifier: MIT
#include "platform/time/WallClockTimer.h"

#include "platform/time/TimerTick.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
    notifier_.setSocket(fd_.get());
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnExpired(); });
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fallback_, &QTimer::timeout, [this] { OnFallback(); });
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
    const bool running = enabled_ && interval_ > 0;
    fallback_.stop();
    std::int64_t next = 0;
    int rc = -1;
    // A clock step between reading the time and arming cancels the arming:
    // once more, from the new time.
    for (int attempt = 0; attempt < 2 && (attempt == 0 || errno == ECANCELED); ++attempt) {
        itimerspec expiry{};
        if (running) {
            const std::int64_t period = std::int64_t{interval_} * kNanosPerMilli;
            next = NextBoundaryNanos(RealTimeNanos(), period);
            expiry.it_value.tv_sec = static_cast<time_t>(next / kNanosPerSecond);
            expiry.it_value.tv_nsec = static_cast<long>(next % kNanosPerSecond);
            // Periodic on the absolute clock: the kernel keeps every expiry
            // on a boundary by itself, so a tick costs no re-arming.
            expiry.it_interval.tv_sec = static_cast<time_t>(period / kNanosPerSecond);
            expiry.it_interval.tv_nsec = static_cast<long>(period % kNanosPerSecond);
        }
        wallClockOffset_ = WallClockOffsetNanos();
        rc = timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry,
                             nullptr);
        if (rc == 0)
            break;
    }
    if (rc < 0) {
        const int error = errno;
        notifier_.setEnabled(false);
        if (running)
            ArmFallback(next, error);
        return;
    }
    if (refused_)
        qInfo("wall-clock timer: armed again");
    refused_ = false;
    notifier_.setEnabled(running);
}

void WallClockTimer::ArmFallback(std::int64_t next, int error) {
    if (!refused_)
        qWarning("wall-clock timer: the system refuses to arm it (%s); ticking by the message "
                 "loop's timer, which may come a few milliseconds after the second",
                 std::strerror(error));
    refused_ = true;
    fallbackAt_ = next;
    const std::int64_t wait = next - RealTimeNanos();
    // Rounded up: the loop's timer counts whole milliseconds.
    fallback_.start(static_cast<int>(std::max<std::int64_t>(0, wait / kNanosPerMilli + 1)));
}

void WallClockTimer::OnFallback() {
    // The loop's timer runs on another clock: it may come a little early.
    if (RealTimeNanos() < fallbackAt_)
        return ArmFallback(fallbackAt_, 0);
    Arm();
    Tick();
}

void WallClockTimer::Tick() {
    RunTickHandler([this] {
        if (OnTimer)
            OnTimer(*this);
    });
}

void WallClockTimer::OnExpired() {
    std::uint64_t expirations = 0;
    const ssize_t n = read(fd_.get(), &expirations, sizeof expirations);
    const bool clockStepped = n < 0 && errno == ECANCELED;
    if (n < 0 && !clockStepped)
        return; // spurious wake-up: the expiry is still pending
    const std::int64_t offset = WallClockOffsetNanos();
    const std::chrono::nanoseconds step(offset - wallClockOffset_);
    // Armed once, the timer goes on by itself; only a step cancels it, and
    // it is armed again for the next boundary of the new time before the
    // handler runs. The offset is taken at each tick, so that a step is told
    // apart from what the clock was slewed since the tick before.
    wallClockOffset_ = offset;
    if (clockStepped) {
        Arm();
        RunTickHandler([this, step] {
            if (OnClockStepped)
                OnClockStepped(*this, step);
        });
        return;
    }
    Tick();
}
