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
//
// More hosts, each on a network of its own, make a machine with several
// network cards: each its own pair and subnet, and the default route over
// one of them or none.
class SecondHost {
public:
    static constexpr const char* kHereAddress = "10.77.0.1";
    static constexpr const char* kThereAddress = "10.77.0.2";

    struct Network {
        QString here = "velmora0";  // this side's card
        QString there = "velmora1"; // the far host's card
        QString subnet = "10.77.0"; // of a /24; this side .1, the far host .2
        bool defaultRoute = true;
    };

    SecondHost() = default;
    explicit SecondHost(Network network) : network_(std::move(network)) {}
    ~SecondHost();
    SecondHost(const SecondHost&) = delete;
    SecondHost& operator=(const SecondHost&) = delete;

    // Returns an empty text, or what went wrong.
    QString Create();
    // Runs `work` with the calling thread inside the second host, then takes
    // it back to the namespace it was in: a host made inside another (beyond
    // a switch) is entered from anywhere, and hosts nest.
    QString Inside(const std::function<void()>& work);
    // Runs `ip` with the arguments inside the second host; returns an empty
    // text, or what went wrong.
    QString RunIpThere(const QStringList& arguments);
    // Takes the second host's address away, as a pulled cable or a crash
    // does (nothing answers, nothing resets), or gives it back.
    QString SetPresent(bool present);

    QString HereAddress() const { return network_.subnet + ".1"; }
    QString ThereAddress() const { return network_.subnet + ".2"; }

private:
    Network network_;
    QProcess holder_; // keeps the second namespace alive
    UniqueFd here_;
    UniqueFd there_;
};
