// SPDX-License-Identifier: MIT
#pragma once

#include "bus/FlapSummary.h"
#include "bus/LinkState.h"
#include "bus/RefusedReplies.h"
#include "platform/net/NameResolution.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketAddress.h"

#include <QLoggingCategory>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The operator's record of the bus link, in the category velmora.bus: when
// the link came up and where to, when and why it went down, and the failed
// attempts in between. Nothing in the window or on the bus depends on it.
Q_DECLARE_LOGGING_CATEGORY(lcBus)

// Decides which failed attempts make a line. Failures come in steady
// patterns: one number again and again (a server that is down), or several
// by turns (a host that is powered off fails with 10065 and 10060 as its
// neighbour entry comes and goes). A pattern makes a line when it starts and
// when a number joins it that it has not had, and a count every few minutes
// naming the numbers seen; the connection that ends it says how many there
// were. A day of a server that is down is a few hundred lines, not 86,400.
class FailureSummary {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kCountEvery{5};

    // The line that an attempt to `tried` failing with `error` at `now`
    // makes, if any.
    std::optional<std::string> Failed(int error, const std::string& tried, Clock::time_point now);
    // The failures end (a connection was made): how many there were since
    // the last end, whatever their numbers; 0 when none.
    int End();

private:
    // The numbers of the failures since the last line, in the order they
    // first came, each with its count.
    std::string SinceLastLine() const;

    std::vector<int> pattern_; // numbers of the run under way
    // Number and failures since the last line, counting the one it reported.
    std::vector<std::pair<int, int>> sinceLine_;
    int unreported_ = 0; // failures since the last line
    int total_ = 0;      // failures since the last End()
    Clock::time_point lastLine_;
};

// The same for discovery probes that no ZN server answers: a count every few
// minutes, until a connection ends it.
class ProbeSummary {
public:
    using Clock = FailureSummary::Clock;

    std::optional<std::string> Unanswered(Clock::time_point now);
    // A server answered, or the clock connected.
    void End();

private:
    int probes_ = 0; // since the last line
    std::optional<Clock::time_point> since_;
};

// The same for where the probes leave from: a line at the first probe and
// one when the set changes, but not more than one a minute while a card
// flaps, with the number of changes since the last line.
class PathSummary {
public:
    using Clock = FailureSummary::Clock;
    static constexpr std::chrono::minutes kAtMostEvery{1};

    // The probe left from `paths` (as the log writes them): the line's text
    // behind "discovery probes leave ", if one is due.
    std::optional<std::string> Sent(const std::string& paths, Clock::time_point now);

private:
    std::optional<std::string> current_;
    std::optional<Clock::time_point> lastLine_;
    int changes_ = 0; // since the last line
};

class LinkLog {
public:
    // The link's state changed: probes, connections, failed attempts and
    // losses make their lines from here. What changes no state (a refused
    // reply, a telegram left out, a name's answer) comes by the calls below.
    void Follow(const LinkState& state);

    // Where an attempt with a host name found its addresses: a run of
    // attempts that are served what the name server answered before makes a
    // line as it begins and one as it ends.
    void NameAnswered(const std::string& name, const NameResolution::Answer& answer);
    // A ZN server answered a probe.
    void ProbeAnswered();
    // `probes` have left by the cards over `lasted` and not one datagram
    // came back: once a run, the hint that a firewall here may drop the
    // replies.
    void NothingHeard(int probes, std::chrono::seconds lasted);
    // A discovery reply from `from` was refused (RefusedReplies).
    void ReplyRefused(DiscoveryGate::Refusal reason, const std::string& from);
    // `count` datagrams that waited unread when a probe left were dropped:
    // unsolicited, whoever sent them.
    void RepliesDropped(int count);
    // The server an earlier run logged on to, read from `path`; or why the
    // file there could not be read or written.
    void KnownServer(const std::string& server, const std::string& card, const std::string& path);
    void KnownServerUnreadable(const std::string& path, const std::string& why);
    void KnownServerNotSaved(const std::string& path, const std::string& why);
    // Nothing known yet, ZN servers answered one probe on two cards.
    void ServersOnTwoCards(const std::string& firstCard, const std::string& firstServer,
                           const std::string& secondCard, const std::string& secondServer);
    // The server found is another than the one connected to before.
    void ServerChanged(const std::string& server, const std::string& before,
                       const std::string& card);
    // A clock telegram was left out because it could not leave at once, or
    // one went out: a run of left-out seconds makes a line as it begins and
    // one as it ends.
    void TelegramHeldBack();
    void TelegramSent();

private:
    // What each state says, as Follow() hands it on.
    // A connection is up to `endpoint` as configured or found, at the
    // address `peer` that answered, from this machine's address `own`.
    // `foundBy` names the discovery reply that led to it, empty when the
    // server was configured.
    void Connected(const std::string& endpoint, const std::string& peer, const std::string& foundBy,
                   const SocketAddress& own = {});
    // The name server has not answered a lookup of `name` for `silentFor`,
    // and the attempt gave up on it: a line at the first, then as the
    // silence passes 10 s, a minute, and every 5 minutes; an answer ends it.
    void NameServerSilent(const std::string& name, std::chrono::milliseconds silentFor);
    // A discovery probe left from `paths`, or along the route (PathSummary).
    void ProbeSent(const std::vector<BroadcastPath>& paths, bool alongTheRoute);
    // A discovery probe could not leave at all: a line as a run of them
    // begins and one as it ends. `cards`: the cards it may use, where the
    // configuration names them.
    void ProbeNotSent(int error, const std::vector<std::string>& cards);
    // The attempt under way, to `tried`, failed with `error`; `endpoint`
    // names its server as Connected() does, where that is not `tried`.
    void AttemptFailed(int error, const std::string& tried, const std::string& endpoint = {});
    // The session ended; only a connection that was up makes a line, and
    // one that a server drops again and again makes few (FlapSummary).
    // `telegramLate`: it ended because a clock telegram was not acknowledged
    // within its second.
    void Closed(int error, bool telegramLate = false);

    void EndHeldBack();
    // What this machine's side of the connection shows, where that is the
    // cause: its address gone, or its card without a link.
    std::optional<std::string> OwnSideFault() const;

    FailureSummary failures_;
    FlapSummary flaps_;
    ProbeSummary probes_;
    std::string endpoint_; // of the connection that is up; empty: none
    SocketAddress own_;    // its address on this machine
    int heldBack_ = 0;     // clock telegrams left out in a row
    bool servedStale_ = false;
    PathSummary probePaths_;
    RefusedReplies refused_;
    int probesNotSent_ = 0; // in a row
    // The silence of the name server the last line said; none: no line yet.
    std::optional<std::chrono::seconds> nameSilenceSaid_;
};
