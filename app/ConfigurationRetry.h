// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

// Reads the configuration again while it cannot be read for a passing
// reason (descriptors or memory short for a moment), every kStep until kFor
// has passed since the first attempt failed. A clock told to connect to a
// named server must not take the defaults' discovery for want of a
// descriptor; a shortage that lasts longer than a few seconds is no moment.
// The attempts run on the message loop, so the window and its time go on
// meanwhile.
class ConfigurationRetry {
public:
    static constexpr std::chrono::milliseconds kStep{500};
    static constexpr std::chrono::milliseconds kFor{3000};

    ConfigurationRetry();

    // One attempt: true when it came to an end that another would not
    // change (read, or not for a reason that stays).
    std::function<bool()> Attempt;
    // The attempts are over: `settled` as the last one returned; `waited`:
    // since the first attempt failed.
    std::function<void(bool settled, std::chrono::milliseconds waited)> OnEnd;

    // The first attempt has failed for a passing reason: the next comes
    // kStep from now.
    void Start();
    // No further attempt, and no end to be told of.
    void Stop() { timer_.stop(); }

private:
    void Tick();

    QTimer timer_;
    QElapsedTimer since_;
};
