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

void LinkLog::Connected(const std::string& endpoint, const std::string& foundBy) {
    endpoint_ = endpoint;
    std::string line = "connected to " + endpoint;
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
