// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/AddressResolution.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HostLookup;

// The addresses of a host name for the connection attempts of one socket.
// Each attempt asks again, as a name may move; a lookup still under way
// from an earlier attempt is waited for rather than started twice, so that a
// silent name server does not pile up lookups once a second.
//
// While the name server is silent or fails for now (11002), the addresses it
// gave last for the name are served instead (stale, as resolvers do): at
// once on a failure, after `patience` without an answer. A name it has never
// answered gets 11002 after `patience`, as if the name server had said it
// cannot answer now, while the lookup goes on: an attempt never waits longer
// than its patience, however long the resolver takes. A name that does not
// exist (11001) or has no address (11004) is never served stale: that is the
// name server's answer. A lookup outlives the attempt that gave up on it,
// and its answer is kept for the next, which takes it at once.
class NameResolution {
public:
    enum class Source {
        NameServer, // what the name server answered for this attempt
        LastAnswer, // what it answered before: it is silent or failing now
    };
    struct Answer {
        std::vector<SocketAddress> addresses; // when error is 0, port 0
        int error = 0;
        Source source = Source::NameServer;
        // For a LastAnswer: the lookup's failure, or 0 when it had not
        // answered within the patience.
        int staleBecause = 0;
        // The lookup under way has not answered for so long: a LastAnswer,
        // or 11002, given because the patience ran out; zero otherwise.
        std::chrono::milliseconds silentFor{0};
    };
    using Done = std::function<void(const Answer& answer)>;

    NameResolution();
    ~NameResolution();
    NameResolution(const NameResolution&) = delete;
    NameResolution& operator=(const NameResolution&) = delete;

    // done runs once, on the GUI thread, unless Cancel() comes first. It may
    // destroy this object.
    void Resolve(const std::string& name, std::chrono::milliseconds patience, Done done);
    // The attempt no longer waits: done will not run. A lookup under way
    // goes on, and its answer is kept.
    void Cancel();

private:
    bool HasLastAnswer(const std::string& name) const;
    void OnLookedUp(const std::string& name, const HostLookupResult& result);
    void OnPatienceOver();
    void Deliver(const Answer& answer);

    // An answer that no attempt waited for, kept for the next one: it came
    // after the attempt before had given up on it.
    struct Unclaimed {
        std::string name;
        std::vector<SocketAddress> addresses;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr std::chrono::seconds kUnclaimedFor{5};

    std::chrono::milliseconds SilentFor() const;

    std::unique_ptr<HostLookup> lookup_;
    std::string lookupName_;
    std::chrono::steady_clock::time_point lookupStarted_;
    std::optional<Unclaimed> unclaimed_;
    std::string lastName_;
    std::vector<SocketAddress> lastAddresses_;
    Done done_; // of the attempt that waits for lookupName_
    QObject context_;
    QTimer patience_;
};
