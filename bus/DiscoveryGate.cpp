// SPDX-License-Identifier: MIT
#include "bus/DiscoveryGate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <utility>

namespace {

// Whether `source` can be no host of the path's subnet: the unspecified or
// the limited broadcast address, or the subnet's own network or broadcast
// address. A /31 has two hosts and neither (RFC 3021); a /32 one.
bool IsSubnetAddress(in_addr source, const BroadcastPath& path) {
    const std::uint32_t host = ntohl(source.s_addr);
    if (host == 0 || host == 0xffffffffu)
        return true;
    const std::uint32_t mask = ntohl(path.netmask.s_addr);
    if ((~mask) < 3) // /31 and /32
        return false;
    const std::uint32_t inSubnet = host & ~mask;
    return inSubnet == 0 || inSubnet == ~mask;
}

} // namespace

std::string ServerText(const DiscoveryGate::Server& server) {
    // The port as the reply named it, which may be no port at all.
    return SocketAddress::IPv4(server.address).Text() + ":" + std::to_string(server.port);
}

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
    case DiscoveryGate::Refusal::SubnetAddress:
        return "from the subnet's broadcast or network address";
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
        return {Refusal::OtherCard, {}, {}};
    if (path != nullptr && !path->Reaches(reply.from))
        return {Refusal::OffLink, {}, {}};
    if (path != nullptr && IsSubnetAddress(reply.from, *path))
        return {Refusal::SubnetAddress, {}, {}};
    const bool inWindow = probeAt_ && now - *probeAt_ <= window_;
    if (bus == Bus::Connected) {
        // No probe leaves while connected: a ZN server has nothing to answer,
        // unless it answers the probe that led to the connection, late.
        if (!inWindow)
            SuspectUnsolicited(named, now);
        return {Refusal::WhileConnected, {}, {}};
    }
    if (!inWindow) {
        SuspectUnsolicited(named, now);
        return {Refusal::Unsolicited, {}, {}};
    }
    // The server being tried has its outcome coming: holding its reply for
    // after a failure would only try it again.
    if (attemptForProbe_ || (attempt_ && attempt_->address.s_addr == named.address.s_addr))
        return {bus == Bus::Trying ? Refusal::WhileTrying : Refusal::BeyondOnePerProbe, {}, {}};

    // A reply to a probe that left while an attempt for an earlier one is
    // under way waits for that attempt: when it fails, it is next.
    Server server = named;
    server.card = path->name;
    const Rank rank = RankOf(server, *path, now);
    const bool knownFirst = KnownServerFirst(now);
    const bool lastServerMayAnswer = lastServer_ && (knownFirst || !Suspicion(*lastServer_, now));
    if (bus == Bus::Closed &&
        (rank == kLastServer || (rank == kUnsuspected && !lastServerMayAnswer))) {
        held_.reset();
        return {Refusal::None, Hand(server), server};
    }
    // Another than the known server waits while that has its time.
    const Clock::time_point until =
        knownFirst ? std::max(*probeAt_ + window_, *knownFirstUntil_) : *probeAt_ + window_;
    if (!held_ || rank < held_->rank)
        held_ = Held{server, rank, until};
    return {Refusal::None, {}, server};
}

std::optional<DiscoveryGate::Clock::time_point> DiscoveryGate::HeldUntil() const {
    if (!held_)
        return std::nullopt;
    return held_->until;
}

std::optional<DiscoveryGate::Server> DiscoveryGate::TakeHeld(Bus bus, Clock::time_point now) {
    if (!held_ || bus == Bus::Trying)
        return std::nullopt;
    const Held held = *held_;
    held_.reset();
    // Held past an attempt that has long ended: an answer from another time.
    if (bus != Bus::Closed || attemptForProbe_ || now - held.until > kHeldAtMost)
        return std::nullopt;
    return Hand(held.server);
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
        Remember(failed_, server, server.port, now);
        return;
    }
    if (lastServer_ && !(*lastServer_ == server))
        serverBefore_ = lastServer_;
    lastServer_ = server;
    // A reply held for after this attempt is not needed any more.
    held_.reset();
    // What it did before it answered does not count against it any more;
    // another port at its address, which failed, still does.
    for (std::vector<Suspect>* list : {&failed_, &unsolicited_})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [&](const Suspect& s) {
                                       return s.address.s_addr == server.address.s_addr &&
                                              (s.port == 0 || s.port == server.port);
                                   }),
                    list->end());
}

void DiscoveryGate::Know(const Server& server, Clock::time_point now) {
    lastServer_ = server;
    knownFirstUntil_ = now + kKnownServerFirst;
}

void DiscoveryGate::ConnectionLost(Clock::time_point now) {
    if (lastServer_)
        knownFirstUntil_ = now + kKnownServerFirst;
}

DiscoveryGate::Rank DiscoveryGate::RankOf(const Server& server, const BroadcastPath& path,
                                          Clock::time_point now) const {
    // While it has its time, a failure of the known server (its port closed
    // while it restarts) does not put others before it.
    if (KnownServerFirst(now) && *lastServer_ == server)
        return kLastServer;
    if (const auto suspicion = Suspicion(server, now))
        return *suspicion;
    if (lastServer_ && *lastServer_ == server)
        return kLastServer;
    const bool lesser = lastServer_ ? path.name != lastServer_->card
                                    : path.carriesDefaultRoute && ProbedOffTheRoute();
    return lesser ? kLesserCard : kUnsuspected;
}

bool DiscoveryGate::ProbedOffTheRoute() const {
    return std::any_of(paths_.begin(), paths_.end(),
                       [](const BroadcastPath& path) { return !path.carriesDefaultRoute; });
}

// A failure counts against its address and port; against the address alone
// it only casts a doubt, as does a reply when no probe was out: the port is
// only a number in the datagram, and anyone can write any address into it.
std::optional<DiscoveryGate::Rank> DiscoveryGate::Suspicion(const Server& server,
                                                            Clock::time_point now) const {
    std::optional<Rank> rank;
    const auto doubt = [&](const std::vector<Suspect>& list) {
        for (const Suspect& s : list) {
            if (s.address.s_addr != server.address.s_addr || now >= s.until)
                continue;
            if (s.port != 0 && s.port == server.port)
                rank = kSuspect;
            else if (!rank)
                rank = kDoubtful;
        }
    };
    doubt(failed_);
    doubt(unsolicited_);
    return rank;
}

// Anyone can send a reply in the last server's name: that makes it no
// suspect, or a stranger could push it behind himself.
void DiscoveryGate::SuspectUnsolicited(const Server& server, Clock::time_point now) {
    if (!(lastServer_ && lastServer_->address.s_addr == server.address.s_addr))
        Remember(unsolicited_, server, 0, now);
}

// Failures and unsolicited replies are kept apart, so that a stranger's
// replies in many names cannot push a failed server out of the list.
void DiscoveryGate::Remember(std::vector<Suspect>& list, const Server& server, std::int32_t port,
                             Clock::time_point now) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Suspect& s) {
                                  return (s.address.s_addr == server.address.s_addr &&
                                          s.port == port) ||
                                         now >= s.until;
                              }),
               list.end());
    if (list.size() >= kSuspectsKept)
        list.erase(list.begin());
    list.push_back({server.address, port, now + kSuspectFor});
}

const BroadcastPath* DiscoveryGate::PathOf(const Reply& reply) const {
    const auto path = std::find_if(paths_.begin(), paths_.end(), [&](const BroadcastPath& p) {
        return p.index == reply.index && p.address.s_addr == reply.to.s_addr;
    });
    return path == paths_.end() ? nullptr : &*path;
}
