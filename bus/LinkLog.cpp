// SPDX-License-Identifier: MIT
#include "bus/LinkLog.h"

#include "platform/SocketErrors.h"

Q_LOGGING_CATEGORY(lcBus, "velmora.bus")

std::string ErrorText(int error) {
    return std::to_string(error) + " (" + SocketErrorDescription(error) + ")";
}

std::optional<std::string> FailureSummary::Failed(int error, Clock::time_point now) {
    ++total_;
    if (error != error_) {
        std::string line = "attempt failed with " + ErrorText(error);
        if (error_ != 0)
            line +=
                ", before that " + std::to_string(inRun_) + " times with " + std::to_string(error_);
        line += "; trying again every second";
        error_ = error;
        inRun_ = 1;
        unreported_ = 0;
        lastLine_ = now;
        return line;
    }
    ++inRun_;
    ++unreported_;
    if (now - lastLine_ < kCountEvery)
        return std::nullopt;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - lastLine_);
    std::string line = "attempts failed in the last " + std::to_string(minutes.count()) +
                       " min: " + std::to_string(unreported_) + ", with " + ErrorText(error);
    unreported_ = 0;
    lastLine_ = now;
    return line;
}

int FailureSummary::End() {
    const int failed = total_;
    total_ = 0;
    error_ = 0;
    inRun_ = 0;
    unreported_ = 0;
    return failed;
}

void LinkLog::Connected(const std::string& endpoint, const std::string& peer,
                        const std::string& foundBy) {
    endpoint_ = endpoint;
    std::string line = "connected to " + endpoint;
    if (!peer.empty() && peer != endpoint)
        line += " at " + peer;
    if (!foundBy.empty())
        line += " (" + foundBy + ")";
    if (const int failed = failures_.End(); failed > 0)
        line += " after " + std::to_string(failed) +
                (failed == 1 ? " failed attempt" : " failed attempts");
    qCInfo(lcBus, "%s", line.c_str());
}

void LinkLog::AttemptFailed(int error) {
    if (const auto line = failures_.Failed(error, FailureSummary::Clock::now()))
        qCWarning(lcBus, "%s", line->c_str());
}

void LinkLog::Closed(int error) {
    if (heldBack_ > 0)
        qCInfo(lcBus, "%d clock telegrams were left out before the connection ended", heldBack_);
    heldBack_ = 0;
    if (endpoint_.empty())
        return;
    const std::string line = "connection to " + endpoint_ +
                             (error != 0 ? " lost: " + ErrorText(error) : " closed by the server");
    qCWarning(lcBus, "%s", line.c_str());
    endpoint_.clear();
}

void LinkLog::TelegramHeldBack() {
    if (heldBack_++ == 0)
        qCWarning(lcBus, "the server takes no data now: clock telegrams are left out until it "
                         "does, rather than reach it late");
}

void LinkLog::TelegramSent() {
    EndHeldBack();
}

void LinkLog::EndHeldBack() {
    if (heldBack_ == 0)
        return;
    qCInfo(lcBus, "clock telegrams flow again after %d left out", heldBack_);
    heldBack_ = 0;
}

namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace

void LinkLog::NameAnswered(const std::string& name, const NameResolution::Answer& answer) {
    const bool stale = answer.error == 0 && answer.source == NameResolution::Source::LastAnswer;
    if (stale == servedStale_ || (!stale && answer.error != 0))
        return;
    servedStale_ = stale;
    if (!stale) {
        qCInfo(lcBus, "the name server answers again for %s", name.c_str());
        return;
    }
    std::vector<std::string> addresses;
    for (const SocketAddress& address : answer.addresses)
        addresses.push_back(address.Text());
    const std::string why = answer.staleBecause != 0
                                ? "fails with " + ErrorText(answer.staleBecause)
                                : "does not answer within the connect time";
    qCWarning(lcBus, "the name server %s for %s: trying the addresses it gave before, %s",
              why.c_str(), name.c_str(), Joined(addresses).c_str());
}

void LinkLog::ProbeSent(const std::vector<std::string>& paths) {
    if (probesNotSent_ > 0) {
        qCInfo(lcBus, "discovery probes leave again, after %d that could not", probesNotSent_);
        probesNotSent_ = 0;
    }
    if (probePaths_ == paths)
        return;
    probePaths_ = paths;
    if (paths.empty())
        qCInfo(lcBus, "discovery probes leave along the route to 255.255.255.255: no network "
                      "card that can broadcast is up");
    else
        qCInfo(lcBus, "discovery probes leave through %s", Joined(paths).c_str());
}

void LinkLog::ProbeNotSent(int error) {
    if (probesNotSent_++ == 0)
        qCWarning(lcBus, "the discovery probe cannot leave: %s; trying every second",
                  ErrorText(error).c_str());
}
