// SPDX-License-Identifier: MIT
#pragma once

#include <random>
#include <vector>

// What the campaign does to the link, and when: drawn from a seed, so that a
// run can be replayed fault for fault.
enum class FaultKind {
    ServerCloses,         // closes the connection, and every new one
    ServerResets,         // resets them
    ServerStopsListening, // ends: connects are refused
    ServerStopsReading,   // leaves what arrives unread: a zero window
    HostVanishes,         // its address goes: nothing answers, nothing resets
    ProhibitRoute,        // on the clock's host, toward the server
    BlackholeRoute,       // likewise, silently
    ReplyLost,            // discovery: no reply reaches the clock
    SecondResponder,      // discovery: another host answers first, with a dead port
    NameServerFails,      // the server's name cannot be looked up
    OwnLinkLost,          // the clock's card loses its carrier, as a pulled cable
    OwnAddressRemoved,    // the clock's address goes, and comes back
    OwnAddressChanged,    // the clock's address moves to another, as a DHCP renewal may
    SecondNetwork,        // discovery: another card of the clock's comes up, then goes
    OwnLinkDropped,       // the clock's card loses its carrier for 0.3 to 2 s
    SwitchedLinkDropped,  // the server's port on the switch, as long: the clock's card keeps it
    LossyLink,            // the switch drops 5 % of the frames, both ways, for a minute
};

const char* FaultName(FaultKind kind);

// Whether two faults can be held at once: not the same twice, not both
// routes, which would be the same route, not two changes of the clock's own
// address, and none with a fault that is held alone.
bool Compatible(FaultKind first, FaultKind second);

// A fault that is over as it happens: it is not held, and what the campaign
// times is the recovery from the moment it happened.
bool Instant(FaultKind kind);

// A fault held for a time of its own rather than the 3 to 12 s of the others,
// and alone: no second fault comes on top, nor does it come on top of one. A
// drop is too short for another to fit in; the reconnects of a lossy minute
// are counted as its own.
bool HeldAlone(FaultKind kind);

// A fault that begins at a phase of the second drawn for it: a drop does
// something else to the telegram of its second depending on where in the
// second it falls.
bool AtPhase(FaultKind kind);

// The kinds that can happen in one mode: the discovery faults where the
// clock finds the server by discovery, the name server where it names it.
// The clock's own side and the link between fail in both.
std::vector<FaultKind> FaultKindsFor(bool discovery);

class FaultSchedule {
public:
    static constexpr int kLeastHoldMs = 3000;
    static constexpr int kMostHoldMs = 12000;
    static constexpr int kLeastDropMs = 300;
    static constexpr int kMostDropMs = 2000;
    static constexpr int kLossMs = 60000;

    FaultSchedule(unsigned seed, bool discovery);

    FaultKind NextKind();
    int NextHoldMs(FaultKind kind);
    // Where in its second a fault that begins at a phase begins: microseconds
    // after the second's start, any of them alike.
    int NextPhaseMicros();
    // The quiet time after every fault has ended: long enough to see fresh
    // telegrams, short enough that faults come every few seconds.
    int NextQuietMs();
    // Whether a second fault begins while the first is held, and when.
    bool NextOverlaps();
    int NextOffsetMs(int holdMs);

private:
    std::mt19937 random_;
    std::vector<FaultKind> kinds_;
};
