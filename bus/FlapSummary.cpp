// SPDX-License-Identifier: MIT
#include "bus/FlapSummary.h"

#include "platform/Text.h"
#include "platform/net/SocketErrors.h"

#include <algorithm>

namespace {

// Zero stands for an orderly close by the server; any other value goes through ErrorText.
std::string Way(int error) {
    return error != 0 ? "lost with " + ErrorText(error) : std::string("closed by the server");
}

int Sum(const std::vector<std::pair<int, int>>& tally) {
    int sum = 0;
    for (const auto& entry : tally)
        sum += entry.second;
    return sum;
}

// Counts one more of `key`; true when the tally did not have it.
bool Add(std::vector<std::pair<int, int>>& tally, int key) {
    const auto counted = std::find_if(tally.begin(), tally.end(),
                                      [&](const auto& entry) { return entry.first == key; });
    if (counted != tally.end()) {
        ++counted->second;
        return false;
    }
    // New keys go to the end, so a count line names ways and errors in the order they first came.
    tally.emplace_back(key, 1);
    return true;
}

// Remembers `key` for the whole pattern and gives true only the first time. Ended and Failed write
// the pattern line anew on that, so a repeated way or error does not bring it back.
bool Joins(std::vector<int>& seen, int key) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
        return false;
    seen.push_back(key);
    return true;
}

// Names each error once, without how often it came; CountNow writes the total in front.
std::string Numbers(const std::vector<std::pair<int, int>>& tally) {
    std::vector<std::string> texts;
    for (const auto& entry : tally)
        texts.push_back(ErrorText(entry.first));
    return Joined(texts, " and ");
}

// "5 min", or "40 s" for less than a minute.
std::string Period(FlapSummary::Clock::duration span) {
    // Both casts cut off: 90 s gives "1 min", 59.9 s gives "59 s".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes > 0)
        return std::to_string(minutes) + " min";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

std::string Telegrams(int count) {
    if (count == 0)
        return "no clock telegram got through";
    return std::to_string(count) + (count == 1 ? " clock telegram" : " clock telegrams") +
           " got through";
}

} // namespace

// Starts timing a connection, which Ended or Up later judges against kShort. Another endpoint, or
// kQuietEnds without a short end, closes a running pattern; its open counts go out with the
// verdict.
FlapSummary::Verdict FlapSummary::Connected(const std::string& endpoint, Clock::time_point now) {
    Verdict verdict;
    if (endpoint != endpoint_ || now - lastEnd_ >= kQuietEnds) {
        // Must run before Forget and before endpoint_ changes: the line names the old endpoint and
        // its longest short connection.
        if (flapping_)
            verdict.line = CountNow(now);
        Forget();
    }
    endpoint_ = endpoint;
    connected_ = true;
    connectedAt_ = now;
    telegrams_ = 0;
    verdict.usual = !flapping_;
    return verdict;
}

// Speaks at most once per pattern: Forget sets shortInRow_ to zero, which stops later calls at the
// first check. Outside a pattern it still forgets a single short connection, so the next short one
// counts as the first again.
std::optional<std::string> FlapSummary::Up(Clock::time_point now) {
    if (!connected_ || shortInRow_ == 0 || now - connectedAt_ < kShort)
        return std::nullopt;
    std::optional<std::string> line;
    if (flapping_) {
        const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(now - connectedAt_);
        line = "a connection to " + endpoint_ + " has lasted " + std::to_string(lasted.count()) +
               " s, after " + std::to_string(shortInRow_) + " that ended " + Within();
        if (failedInPattern_ > 0)
            *line += " and " + std::to_string(failedInPattern_) +
                     (failedInPattern_ == 1 ? " failed attempt" : " failed attempts") +
                     " between them";
    }
    Forget();
    return line;
}

std::optional<std::string> FlapSummary::TelegramSent(Clock::time_point now) {
    if (connected_)
        ++telegrams_;
    return Up(now);
}

FlapSummary::Verdict FlapSummary::Ended(int error, Clock::time_point now) {
    Verdict verdict;
    if (!connected_)
        return verdict;
    // Cleared first, so a second report of the same end changes nothing.
    connected_ = false;
    const Clock::duration lasted = now - connectedAt_;
    // A connection that lasted breaks the row without a line; only Up, called while it is still
    // connected, writes one.
    if (lasted >= kShort) {
        Forget();
        return verdict;
    }
    ++shortInRow_;
    lastEnd_ = now;
    // Raised before any line is built, since Within reads it.
    longest_ = std::max(longest_, lasted);
    // Recorded even for the first short connection, about which nothing is returned: if that was
    // closed by the server and the second lost with an error, the first pattern line names both.
    const bool joins = Joins(ways_, error);
    if (!flapping_) {
        // The first short connection is written as any other: one alone is
        // no pattern.
        if (shortInRow_ < 2)
            return verdict;
        flapping_ = true;
        // Counting starts here. The two connections that made the pattern are not tallied, so
        // after five short ones the tally holds three.
        lastCount_ = now;
        return {Pattern(), false};
    }
    Add(waysSinceCount_, error);
    telegramsSinceCount_ += telegrams_;
    // A new way brings the pattern line even when a count is due; the tallies stay open and go out
    // with a later count.
    return {joins ? Pattern() : CountIfDue(now), false};
}

FlapSummary::Verdict FlapSummary::Failed(int error, const std::string& endpoint,
                                         Clock::time_point now) {
    if (!flapping_)
        return {};
    // Failures do not move lastEnd_, so a server that only refuses attempts leaves the pattern
    // after kQuietEnds. This failure is then reported as usual and not tallied.
    if (endpoint != endpoint_ || now - lastEnd_ >= kQuietEnds) {
        Verdict verdict{CountNow(now), true};
        Forget();
        return verdict;
    }
    ++failedInPattern_;
    Add(failuresSinceCount_, error);
    return {Joins(failures_, error) ? Pattern() : CountIfDue(now), false};
}

void FlapSummary::Forget() {
    shortInRow_ = 0;
    flapping_ = false;
    longest_ = {};
    ways_.clear();
    failures_.clear();
    waysSinceCount_.clear();
    failuresSinceCount_.clear();
    telegramsSinceCount_ = 0;
    failedInPattern_ = 0;
}

std::optional<std::string> FlapSummary::CountIfDue(Clock::time_point now) {
    if (now - lastCount_ < kCountEvery)
        return std::nullopt;
    return CountNow(now);
}

// Writes and empties the tallies. With nothing tallied there is no line, yet the period still
// starts anew.
std::optional<std::string> FlapSummary::CountNow(Clock::time_point now) {
    const int connections = Sum(waysSinceCount_);
    const int failed = Sum(failuresSinceCount_);
    std::optional<std::string> line;
    const std::string period = " in the last " + Period(now - lastCount_) + ": ";
    if (connections > 0) {
        line = "connections to " + endpoint_ + " that ended " + Within() + period +
               std::to_string(connections) + ", ";
        // Three ends of one kind read "3, all closed by the server"; mixed ones are split, as in
        // "2 closed by the server and 1 lost with ...".
        if (waysSinceCount_.size() == 1) {
            *line += (connections > 1 ? "all " : "") + Way(waysSinceCount_.front().first);
        } else {
            std::vector<std::string> parts;
            for (const auto& [way, count] : waysSinceCount_)
                parts.push_back(std::to_string(count) + " " + Way(way));
            *line += Joined(parts, " and ");
        }
        *line += "; " + Telegrams(telegramsSinceCount_);
        if (failed > 0)
            *line += "; " + std::to_string(failed) + (failed == 1 ? " attempt" : " attempts") +
                     " failed, with " + Numbers(failuresSinceCount_);
    } else if (failed > 0) {
        line = "attempts to " + endpoint_ + " failed" + period + std::to_string(failed) +
               ", with " + Numbers(failuresSinceCount_) + ", after connections that ended " +
               Within();
    }
    waysSinceCount_.clear();
    failuresSinceCount_.clear();
    telegramsSinceCount_ = 0;
    lastCount_ = now;
    return line;
}

std::string FlapSummary::Pattern() const {
    std::vector<std::string> ways;
    for (const int way : ways_)
        ways.push_back(Way(way));
    std::string line =
        "connections to " + endpoint_ + " end " + Within() + ": " + Joined(ways, " or ");
    if (!failures_.empty()) {
        std::vector<std::string> numbers;
        for (const int number : failures_)
            numbers.push_back(ErrorText(number));
        line += "; attempts between them fail with " + Joined(numbers, " or ");
    }
    return line + "; trying again every second";
}

// "within a second", or "within 4 s": the longest short connection of the
// pattern, in whole seconds begun.
std::string FlapSummary::Within() const {
    // Rounded up, so that "within" holds for the longest: 3.2 s gives "within 4 s", exactly 1 s
    // still "within a second".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(longest_).count();
    return seconds <= 1 ? std::string("within a second")
                        : "within " + std::to_string(seconds) + " s";
}
