// SPDX-License-Identifier: MIT
#include "bench/chaos/Faults.h"

namespace {

// Names the faults, decides which may be held together, and draws a run's faults and times from
// one seeded generator. The rules build on each other: Compatible asks HeldAlone, which asks
// AtPhase, and AtPhase also chooses the range in NextHoldMs. The draws of FaultSchedule share
// random_, so a replay needs the same calls in the same order, not just the same seed.
constexpr int kLeastQuietMs = 5000;
constexpr int kMostQuietMs = 9000;
// One fault in three has a second one on top.
constexpr double kOverlapChance = 1.0 / 3;

} // namespace

const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::ServerCloses:
        return "server closes";
    case FaultKind::ServerResets:
        return "server resets";
    case FaultKind::ServerStopsListening:
        return "server stops listening";
    case FaultKind::ServerStopsReading:
        return "server stops reading";
    case FaultKind::HostVanishes:
        return "server's host vanishes";
    case FaultKind::ProhibitRoute:
        return "prohibit route";
    case FaultKind::BlackholeRoute:
        return "blackhole route";
    case FaultKind::ReplyLost:
        return "discovery reply lost";
    case FaultKind::SecondResponder:
        return "second responder, dead port";
    case FaultKind::NameServerFails:
        return "name server fails";
    case FaultKind::OwnLinkLost:
        return "own card loses its link";
    case FaultKind::OwnAddressRemoved:
        return "own address removed";
    case FaultKind::OwnAddressChanged:
        return "own address changed";
    case FaultKind::SecondNetwork:
        return "second network comes and goes";
    case FaultKind::OwnLinkDropped:
        return "own card's link drops briefly";
    case FaultKind::SwitchedLinkDropped:
        return "server's switch port drops briefly";
    case FaultKind::LossyLink:
        return "lossy link, 5 % lost both ways";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

bool Compatible(FaultKind first, FaultKind second) {
    auto isRoute = [](FaultKind kind) {
        return kind == FaultKind::ProhibitRoute || kind == FaultKind::BlackholeRoute;
    };
    auto isOwnAddress = [](FaultKind kind) {
        return kind == FaultKind::OwnAddressRemoved || kind == FaultKind::OwnAddressChanged;
    };
    // The order of the two does not matter. A route fault goes with an own-address fault, but
    // ProhibitRoute and BlackholeRoute exclude each other.
    return first != second && !(isRoute(first) && isRoute(second)) &&
           !(isOwnAddress(first) && isOwnAddress(second)) && !HeldAlone(first) &&
           !HeldAlone(second);
}

bool Instant(FaultKind kind) {
    return kind == FaultKind::OwnAddressChanged;
}

bool HeldAlone(FaultKind kind) {
    return AtPhase(kind) || kind == FaultKind::LossyLink;
}

bool AtPhase(FaultKind kind) {
    return kind == FaultKind::OwnLinkDropped || kind == FaultKind::SwitchedLinkDropped;
}

std::vector<FaultKind> FaultKindsFor(bool discovery) {
    // NextKind draws an index into this list, so adding or reordering kinds changes what an old
    // seed replays. There are 16 kinds with discovery and 14 without.
    std::vector<FaultKind> kinds{
        FaultKind::ServerCloses,       FaultKind::ServerResets,   FaultKind::ServerStopsListening,
        FaultKind::ServerStopsReading, FaultKind::HostVanishes,   FaultKind::ProhibitRoute,
        FaultKind::BlackholeRoute,     FaultKind::OwnLinkLost,    FaultKind::OwnAddressRemoved,
        FaultKind::OwnAddressChanged,  FaultKind::OwnLinkDropped, FaultKind::SwitchedLinkDropped,
        FaultKind::LossyLink};
    if (discovery) {
        kinds.push_back(FaultKind::ReplyLost);
        kinds.push_back(FaultKind::SecondResponder);
        kinds.push_back(FaultKind::SecondNetwork);
    } else {
        kinds.push_back(FaultKind::NameServerFails);
    }
    return kinds;
}

FaultSchedule::FaultSchedule(unsigned seed, bool discovery)
    : random_(seed), kinds_(FaultKindsFor(discovery)) {}

FaultKind FaultSchedule::NextKind() {
    // Both bounds are inclusive, hence the minus one. How a distribution turns generator output
    // into a number is left to the standard library, so another library may give another sequence
    // for the same seed.
    return kinds_[std::uniform_int_distribution<std::size_t>(0, kinds_.size() - 1)(random_)];
}

int FaultSchedule::NextHoldMs(FaultKind kind) {
    // The fixed time takes nothing from the generator, so the next draw gets the number this one
    // would have used.
    if (kind == FaultKind::LossyLink)
        return kLossMs;
    if (AtPhase(kind))
        return std::uniform_int_distribution<int>(kLeastDropMs, kMostDropMs)(random_);
    return std::uniform_int_distribution<int>(kLeastHoldMs, kMostHoldMs)(random_);
}

int FaultSchedule::NextPhaseMicros() {
    return std::uniform_int_distribution<int>(0, 999999)(random_);
}

int FaultSchedule::NextQuietMs() {
    return std::uniform_int_distribution<int>(kLeastQuietMs, kMostQuietMs)(random_);
}

bool FaultSchedule::NextOverlaps() {
    return std::bernoulli_distribution(kOverlapChance)(random_);
}

int FaultSchedule::NextOffsetMs(int holdMs) {
    // Keeps the second fault's start a second away from both ends of the hold: 3000 gives 1000 to
    // 2000. holdMs must be at least 2000, or the bounds cross, so this is not for the hold of a
    // drop, which can be 300.
    return std::uniform_int_distribution<int>(1000, holdMs - 1000)(random_);
}
