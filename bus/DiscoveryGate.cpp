// SPDX-License-Identifier: MIT
#include "bus/DiscoveryGate.h"

#include <algorithm>
#include <utility>

const char* RefusalText(DiscoveryGate::Refusal refusal) {
    switch (refusal) {
    case DiscoveryGate::Refusal::None:
        return "taken";
    case DiscoveryGate::Refusal::WhileConnected:
        return "while connected";
    case DiscoveryGate::Refusal::WhileTrying:
        return "while an attempt was under way";
    case DiscoveryGate::Refusal::Unsolicited:
        return "unsolicited";
    case DiscoveryGate::Refusal::OtherCard:
        return "not by the card and address a probe left from";
    case DiscoveryGate::Refusal::OffLink:
        return "from outside the probe's subnet";
    case DiscoveryGate::Refusal::BeyondOnePerProbe:
        return "beyond the one attempt per probe";
    }
    return "refused";
}

void DiscoveryGate::ProbeSent(std::vector<BroadcastPath> paths, Clock::time_point now) {
    probeAt_ = now;
    paths_ = std::move(paths);
    attemptForProbe_ = false;
}

DiscoveryGate::Verdict DiscoveryGate::Judge(const Reply& reply, Bus bus, Clock::time_point now) {
    const Server named{reply.from, reply.port, {}};
    // What the datagram itself shows first: where it came in, and from where.
    const BroadcastPath* path = PathOf(reply);
    if (probeAt_ && path == nullptr)
        return {Refusal::OtherCard, {}};
    if (path != nullptr && !path->Reaches(reply.from))
        return {Refusal::OffLink, {}};
    if (bus == Bus::Connected) {
        // No probe leaves while connected: a ZN server has nothing to answer.
        SuspectUnsolicited(named, now);
        return {Refusal::WhileConnected, {}};
    }
    if (!probeAt_ || now - *probeAt_ > window_) {
        SuspectUnsolicited(named, now);
        return {Refusal::Unsolicited, {}};
    }
    if (attemptForProbe_)
        return {bus == Bus::Trying ? Refusal::WhileTrying : Refusal::BeyondOnePerProbe, {}};

    // A reply to a probe that left while an attempt for an earlier one is
    // under way waits for that attempt: when it fails, it is next.
    Server server = named;
    server.card = path->name;
    const Rank rank = RankOf(server, now);
    const bool lastServerMayAnswer = lastServer_ && !IsSuspect(*lastServer_, now);
    if (bus == Bus::Closed &&
        (rank == kLastServer || (rank == kUnsuspected && !lastServerMayAnswer))) {
        held_.reset();
        return {Refusal::None, Hand(server)};
    }
    if (!held_ || rank < held_->rank)
        held_ = Held{server, rank, *probeAt_ + window_};
    return {Refusal::None, {}};
}

std::optional<DiscoveryGate::Clock::time_point> DiscoveryGate::HeldUntil() const {
    if (!held_)
        return std::nullopt;
    return held_->until;
}

std::optional<DiscoveryGate::Server> DiscoveryGate::TakeHeld(Bus bus) {
    if (!held_ || bus == Bus::Trying)
        return std::nullopt;
    const Server server = held_->server;
    held_.reset();
    if (bus != Bus::Closed || attemptForProbe_)
        return std::nullopt;
    return Hand(server);
}

DiscoveryGate::Server DiscoveryGate::Hand(Server server) {
    attemptForProbe_ = true;
    attempt_ = server;
    serverBefore_.reset();
    return server;
}

void DiscoveryGate::AttemptEnded(bool connected, Clock::time_point now) {
    if (!attempt_)
        return;
    const Server server = *std::exchange(attempt_, std::nullopt);
    if (!connected) {
        Suspect(server, now);
        return;
    }
    if (lastServer_ && !(*lastServer_ == server))
        serverBefore_ = lastServer_;
    lastServer_ = server;
    // What it did before it answered does not count against it any more.
    suspects_.erase(std::remove_if(suspects_.begin(), suspects_.end(),
                                   [&](const Suspicion& s) { return s.server == server; }),
                    suspects_.end());
}

DiscoveryGate::Rank DiscoveryGate::RankOf(const Server& server, Clock::time_point now) const {
    if (IsSuspect(server, now))
        return kSuspect;
    return lastServer_ && *lastServer_ == server ? kLastServer : kUnsuspected;
}

bool DiscoveryGate::IsSuspect(const Server& server, Clock::time_point now) const {
    return std::any_of(suspects_.begin(), suspects_.end(),
                       [&](const Suspicion& s) { return s.server == server && now < s.until; });
}

// Anyone can send a reply in the last server's name: that makes it no
// suspect, or a stranger could push it behind himself.
void DiscoveryGate::SuspectUnsolicited(const Server& server, Clock::time_point now) {
    if (!(lastServer_ && *lastServer_ == server))
        Suspect(server, now);
}

void DiscoveryGate::Suspect(const Server& server, Clock::time_point now) {
    suspects_.erase(
        std::remove_if(suspects_.begin(), suspects_.end(),
                       [&](const Suspicion& s) { return s.server == server || now >= s.until; }),
        suspects_.end());
    if (suspects_.size() >= kSuspectsKept)
        suspects_.erase(suspects_.begin());
    suspects_.push_back({server, now + kSuspectFor});
}

const BroadcastPath* DiscoveryGate::PathOf(const Reply& reply) const {
    const auto path = std::find_if(paths_.begin(), paths_.end(), [&](const BroadcastPath& p) {
        return p.index == reply.index && p.address.s_addr == reply.to.s_addr;
    });
    return path == paths_.end() ? nullptr : &*path;
}
