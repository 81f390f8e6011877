// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/NameResolution.h"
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

    // The line that an attempt failing with `error` at `now` makes, if any.
    std::optional<std::string> Failed(int error, Clock::time_point now);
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

class LinkLog {
public:
    // A connection is up to `endpoint` as configured or found, at the
    // address `peer` that answered, from this machine's address `own`.
    // `foundBy` names the discovery reply that led to it, empty when the
    // server was configured.
    void Connected(const std::string& endpoint, const std::string& peer, const std::string& foundBy,
                   const SocketAddress& own = {});
    // Where an attempt with a host name found its addresses: a run of
    // attempts that are served what the name server answered before makes a
    // line as it begins and one as it ends.
    void NameAnswered(const std::string& name, const NameResolution::Answer& answer);
    // A discovery probe left through `paths` (interface and address; empty:
    // along the route): a line at the first and whenever they change.
    void ProbeSent(const std::vector<std::string>& paths);
    // A discovery probe could not leave at all: a line as a run of them
    // begins and one as it ends.
    void ProbeNotSent(int error);
    // A ZN server answered a probe.
    void ProbeAnswered();
    // The attempt under way failed with `error`.
    void AttemptFailed(int error);
    // The session ended; only a connection that was up makes a line.
    void Closed(int error);
    // A clock telegram was left out because it could not leave at once, or
    // one went out: a run of left-out seconds makes a line as it begins and
    // one as it ends.
    void TelegramHeldBack();
    void TelegramSent();

private:
    void EndHeldBack();
    // What this machine's side of the connection shows, where that is the
    // cause: its address gone, or its card without a link.
    std::optional<std::string> OwnSideFault() const;

    FailureSummary failures_;
    ProbeSummary probes_;
    std::string endpoint_; // of the connection that is up; empty: none
    SocketAddress own_;    // its address on this machine
    int heldBack_ = 0;     // clock telegrams left out in a row
    bool servedStale_ = false;
    std::optional<std::vector<std::string>> probePaths_; // of the last probe that left
    int probesNotSent_ = 0;                              // in a row
};

// "10061 (Connection refused)"
std::string ErrorText(int error);
