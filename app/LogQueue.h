// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

// The lines of the log on their way to standard error, bounded: where a
// reader does not keep up, a line that finds no room is counted instead of
// kept, and the count takes the place of the lines it stands for, so that
// the log says what it lost where it lost it. No locking of its own
// (LogWriter holds it under its lock).
class LogQueue {
public:
    // The line that says how many lines were dropped.
    using DroppedLine = std::function<std::string(std::uint64_t dropped)>;

    LogQueue(std::size_t mostBytes, DroppedLine droppedLine);

    // Keeps the line, or counts it when it does not fit beside what waits;
    // false when it was dropped. The count of the lines dropped before it
    // goes first.
    bool Push(std::string line);
    // Everything that waits, in order, and the count of what was dropped
    // since, behind it; the queue is empty after.
    std::deque<std::string> Take();

    bool Empty() const { return lines_.empty() && dropping_ == 0; }
    // Lines dropped since the start.
    std::uint64_t Dropped() const { return dropped_; }

private:
    void NoteDropped();

    std::size_t mostBytes_;
    DroppedLine droppedLine_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::uint64_t dropping_ = 0; // dropped since the last line kept
    std::uint64_t dropped_ = 0;
};
