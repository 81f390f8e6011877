// SPDX-License-Identifier: MIT
#include "app/ConfigurationRetry.h"

#include "app/AppLog.h"

#include <exception>

ConfigurationRetry::ConfigurationRetry() {
    timer_.setInterval(kStep);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void ConfigurationRetry::Start() {
    since_.start();
    timer_.start();
}

void ConfigurationRetry::Tick() {
    // Nothing may leave through Qt's dispatch; an attempt catches its own
    // failures, so what arrives here is a shortage in the end's own work.
    try {
        const bool settled = Attempt && Attempt();
        const std::chrono::milliseconds waited(since_.elapsed());
        if (!settled && waited < kFor)
            return;
        timer_.stop();
        if (OnEnd)
            OnEnd(settled, waited);
    } catch (const std::exception& error) {
        timer_.stop();
        qCWarning(lcConfig, "reading the configuration again failed: %s", error.what());
    } catch (...) {
        timer_.stop();
        qCWarning(lcConfig, "reading the configuration again failed");
    }
}
