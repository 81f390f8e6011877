// SPDX-License-Identifier: MIT
#include "platform/time/Timer.h"

#include "platform/time/TimerTick.h"

// Passes each QTimer timeout to OnTimer through RunTickHandler, which keeps a handler's exception
// out of Qt. The setters ignore an unchanged value, leaving the running count alone; otherwise
// Update() restarts it, or leaves it stopped for an interval of zero or less.
TTimer::TTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        RunTickHandler([this] {
            if (OnTimer)
                OnTimer(*this);
        });
    });
    timer_.setTimerType(Qt::PreciseTimer);
    Update();
}

void TTimer::SetInterval(int milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    Update();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Update();
}

void TTimer::Update() {
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}
