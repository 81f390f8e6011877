// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Decides which connections make a line when a server accepts them and then
// drops them within seconds, again and again (a server that crashes at the
// log-on and is restarted, a proxy in front of a port where nothing
// listens). Written one by one, each cycle would be a "connected" and a
// "lost" line, 7,200 lines an hour. The first connection and its end are
// written as any other, and so is the next connection; when that one is
// short too, its end is written as the start of a pattern that names how
// the connections end. From then on connections and their ends make no lines
// of their own, nor do the attempts that fail between them. A way of ending
// or a failure number that the pattern has not had makes a line at once; a
// count every five minutes names the ways, the clock telegrams that got
// through and the failures; a connection that lasts ends the pattern with a
// line. Another server, or a minute without a connection, ends it with the
// count of what the last count did not say.
//
// A way of ending is the error the connection was lost with; 0: the server
// closed it.
class FlapSummary {
public:
    using Clock = std::chrono::steady_clock;
    // A connection that ends sooner is short.
    static constexpr std::chrono::seconds kShort{10};
    static constexpr std::chrono::minutes kCountEvery{5};
    // A pattern ends when no connection is made for so long.
    static constexpr std::chrono::minutes kQuietEnds{1};

    struct Verdict {
        std::optional<std::string> line; // a warning to write first
        bool usual = true;               // whether the event's own line follows
    };

    // A connection to `endpoint` is up at `now`.
    Verdict Connected(const std::string& endpoint, Clock::time_point now);
    // The connection is still up at `now`, or a clock telegram left on it:
    // the line that says it lasts, where that ends a pattern.
    std::optional<std::string> Up(Clock::time_point now);
    std::optional<std::string> TelegramSent(Clock::time_point now);
    // The connection ended at `now`, lost with `error` or closed by the
    // server (0). Up(now) first: a connection that lasted ends the pattern
    // there.
    Verdict Ended(int error, Clock::time_point now);
    // An attempt to `endpoint` between connections failed with `error` at
    // `now`: within a pattern of that server it is the pattern's, else
    // FailureSummary's (usual); one to another server ends the pattern.
    Verdict Failed(int error, const std::string& endpoint, Clock::time_point now);

private:
    // Counts of a number or way, in the order they first came.
    using Tally = std::vector<std::pair<int, int>>;

    // The count of what no line has said yet, if anything; the next count
    // begins at `now`.
    std::optional<std::string> CountNow(Clock::time_point now);
    std::optional<std::string> CountIfDue(Clock::time_point now);
    // Ends the run of short connections and the pattern with it.
    void Forget();
    // The line that says how the pattern's connections end.
    std::string Pattern() const;
    std::string Within() const;

    std::string endpoint_; // of the last connection
    bool connected_ = false;
    Clock::time_point connectedAt_;
    int telegrams_ = 0; // that left on the connection up now
    // Short connections in a row to endpoint_, and when the last one ended.
    int shortInRow_ = 0;
    Clock::time_point lastEnd_;

    bool flapping_ = false; // the start line is written
    Clock::duration longest_{};
    std::vector<int> ways_;     // seen in the pattern
    std::vector<int> failures_; // numbers seen between its connections
    Tally waysSinceCount_;
    Tally failuresSinceCount_;
    int telegramsSinceCount_ = 0;
    int failedInPattern_ = 0;
    Clock::time_point lastCount_;
};
