// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>
#include <functional>

// A timer that raises OnTimer every Interval milliseconds while it is enabled.
// It is enabled from creation on with an interval of 1000 ms. Switching it on
// (or changing the interval) starts the count afresh. A tick does not arrive
// while the handler of the previous one is still running.
class TTimer {
public:
    TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    std::function<void(TTimer& Sender)> OnTimer;

private:
    void Update();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};
