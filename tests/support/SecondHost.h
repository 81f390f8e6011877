// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <QProcess>
#include <QString>
#include <functional>

// A second host for tests: a network namespace of its own, joined to the
// calling thread's namespace by a veth pair. This side is 10.77.0.1/24 with
// its default route over the pair, so a broadcast to 255.255.255.255 reaches
// the other side, 10.77.0.2/24. Sockets made inside Inside() belong to the
// second host. The pair and the namespace go when the object does.
class SecondHost {
public:
    static constexpr const char* kHereAddress = "10.77.0.1";
    static constexpr const char* kThereAddress = "10.77.0.2";

    SecondHost() = default;
    ~SecondHost();
    SecondHost(const SecondHost&) = delete;
    SecondHost& operator=(const SecondHost&) = delete;

    // Returns an empty text, or what went wrong.
    QString Create();
    // Runs `work` with the calling thread inside the second host.
    QString Inside(const std::function<void()>& work);
    // Runs `ip` with the arguments inside the second host; returns an empty
    // text, or what went wrong.
    QString RunIpThere(const QStringList& arguments);
    // Takes the second host's address away, as a pulled cable or a crash
    // does (nothing answers, nothing resets), or gives it back.
    QString SetPresent(bool present);

private:
    QProcess holder_; // keeps the second namespace alive
    UniqueFd here_;
    UniqueFd there_;
};
