// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/NetworkInterfaces.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

// Which discovery replies the clock believes. A ZN server answers each probe
// at once, from its host on the probe's link, to the address and port the
// probe came from. Anyone else who can reach the discovery port can send the
// same datagram at any time, from any source address they write into it, so
// a reply counts only when all of these hold (the refusal, in the order they
// are looked at):
//
//   - it came in by an interface the last probe left through, addressed to
//     the address the probe left from there (OtherCard);
//   - its source is on that address's subnet, where the probe was heard
//     (OffLink), and is a host there: not the subnet's broadcast or network
//     address, nor an unspecified one (SubnetAddress);
//   - the bus is not connected: a reply then changes nothing at all
//     (WhileConnected);
//   - it comes within the window (kWindow) after the last probe
//     (Unsolicited);
//   - no attempt has started for that probe yet: one per probe, however many
//     replies come (WhileTrying while that attempt is under way, else
//     BeyondOnePerProbe).
//
// Among the replies that count, the server the clock was last connected to
// comes first, then servers of which nothing bad is known, then the doubtful,
// then suspects. A suspect is an address and port whose attempt failed. A
// doubtful server is one whose address failed with another port (a stranger
// who names a new port at every reply gets no attempt at once for it, and a
// forger who names the server's address with a dead port never holds off the
// true port), or whose address was named in a reply when no probe was out (a
// ZN server never sends one; the last server is exempt, since anyone can send
// a reply in its name). Among servers of which nothing is known, one on the
// last server's card comes first; where no server is known, one on a card
// that does not carry the default route comes before one on a card that
// does, where the probe left by both: the office or guest network has the
// default route, the plant network seldom. A reply is
// taken at once when nothing that may still come could come before it, else
// it is held until the window closes and the best one held is taken. A
// reply to a probe that left while an attempt is under way (the probes go on
// during it) is held until that attempt has failed. So a stranger on the
// link who answers faster than a server that answers every probe keeps the
// clock from it for one attempt at most.
//
// The reply's source port is not looked at: servers answer from any port.
class DiscoveryGate {
public:
    using Clock = std::chrono::steady_clock;
    // A ZN server on the link answers within milliseconds; a broadcast on a
    // Wi-Fi network may wait for the next beacon that carries broadcasts, a
    // few hundred milliseconds at most. Half the probe interval leaves the
    // other half, where every reply is plainly unsolicited.
    static constexpr std::chrono::milliseconds kWindow{500};
    // How long a server stays a suspect, and how many are kept: a flood of
    // forged sources pushes the oldest out.
    static constexpr std::chrono::seconds kSuspectFor{60};
    static constexpr std::size_t kSuspectsKept = 64; // of each kind: a minute of attempts
    // How long after its window a held reply may still be tried: past an
    // attempt that fails within its connect time, not later.
    static constexpr std::chrono::seconds kHeldAtMost{5};
    // How long the known server has to answer, at start and after its
    // connection ended, before a reply from any other is taken: a few
    // probes, past a server restarting or a cable plugged back in.
    static constexpr std::chrono::seconds kKnownServerFirst{5};

    enum class Refusal {
        None,
        WhileConnected,
        WhileTrying,
        Unsolicited,
        OtherCard,
        OffLink,
        SubnetAddress,
        BeyondOnePerProbe,
    };
    static constexpr std::size_t kRefusals = 8;

    enum class Bus { Closed, Trying, Connected };

    struct Reply {
        in_addr from{};
        std::int32_t port = 0;
        unsigned int index = 0; // of the interface it came in by
        in_addr to{};           // the address it was sent to
    };

    // A server as a reply named it, and the interface its reply came in by.
    struct Server {
        in_addr address{};
        std::int32_t port = 0;
        std::string card;
        bool operator==(const Server& other) const {
            return address.s_addr == other.address.s_addr && port == other.port;
        }
    };

    struct Verdict {
        Refusal refusal = Refusal::None;
        // For a reply that counts: the server to try now, or nothing when it
        // is held until HeldUntil().
        std::optional<Server> takeNow;
        // For a reply that counts: its server, and the card it came in by.
        std::optional<Server> counted;
    };

    // How long after a probe its replies count; kWindow unless a test on a
    // loaded machine wants more.
    void SetWindow(std::chrono::milliseconds window) { window_ = window; }

    // A probe left from `paths` (none: where it went is not known, and no
    // reply to it can count).
    void ProbeSent(std::vector<BroadcastPath> paths, Clock::time_point now);
    Verdict Judge(const Reply& reply, Bus bus, Clock::time_point now);
    // When the best reply held is to be taken; nothing when none is held.
    std::optional<Clock::time_point> HeldUntil() const;
    // The reply held, to try now, once; nothing when none is held, or while
    // an attempt is under way (it stays held), or once connected (it goes).
    std::optional<Server> TakeHeld(Bus bus, Clock::time_point now);

    // The attempt with the server last handed out ended.
    void AttemptEnded(bool connected, Clock::time_point now);
    // The server logged on to in an earlier run: it is the last server, and
    // has kKnownServerFirst from `now` before another is tried.
    void Know(const Server& server, Clock::time_point now);
    // The connection to the last server ended at `now`: it has
    // kKnownServerFirst again.
    void ConnectionLost(Clock::time_point now);
    // Whether the last server is still given its time first.
    bool KnownServerFirst(Clock::time_point now) const {
        return lastServer_ && knownFirstUntil_ && now < *knownFirstUntil_;
    }
    // The server of the last connection, if any.
    const std::optional<Server>& LastServer() const { return lastServer_; }
    // The one connected to before it, where the last connection went to
    // another; cleared by the next attempt.
    const std::optional<Server>& ServerBefore() const { return serverBefore_; }

private:
    enum Rank { kLastServer, kUnsuspected, kLesserCard, kDoubtful, kSuspect };
    Rank RankOf(const Server& server, const BroadcastPath& path, Clock::time_point now) const;
    // Whether the last probe left by a card that does not carry the default
    // route too.
    bool ProbedOffTheRoute() const;
    // Whether the server is a suspect (a failed attempt with its port), or
    // doubtful at least; nothing: neither.
    std::optional<Rank> Suspicion(const Server& server, Clock::time_point now) const;
    struct Suspect {
        in_addr address;
        std::int32_t port; // of an attempt that failed; 0 for an unsolicited reply
        Clock::time_point until;
    };
    static void Remember(std::vector<Suspect>& list, const Server& server, std::int32_t port,
                         Clock::time_point now);
    void SuspectUnsolicited(const Server& server, Clock::time_point now);
    const BroadcastPath* PathOf(const Reply& reply) const;
    Server Hand(Server server);

    std::chrono::milliseconds window_ = kWindow;
    std::optional<Clock::time_point> probeAt_;
    std::vector<BroadcastPath> paths_;
    bool attemptForProbe_ = false;

    struct Held {
        Server server;
        Rank rank;
        Clock::time_point until;
    };
    std::optional<Held> held_;

    std::optional<Server> attempt_; // handed out, outcome not known yet
    std::optional<Server> lastServer_;
    std::optional<Server> serverBefore_;
    std::optional<Clock::time_point> knownFirstUntil_;

    std::vector<Suspect> failed_;      // attempts that failed
    std::vector<Suspect> unsolicited_; // replies when no probe was out
};

// "10.78.0.2:50099"
std::string ServerText(const DiscoveryGate::Server& server);

// The words of the log for each refusal: "unsolicited", ...
const char* RefusalText(DiscoveryGate::Refusal refusal);
