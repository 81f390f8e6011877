// SPDX-License-Identifier: MIT
#pragma once

#include "app/LogQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

// Writes the log's lines to a descriptor from a thread of its own, so that a
// reader that does not read (a pipe nobody drains, a journal that stalls, a
// terminal held with Ctrl+S) never holds the thread that keeps the time and
// sends the telegrams: Write() only queues. What does not fit while the
// descriptor takes nothing is dropped and counted (LogQueue), and the count
// is written as soon as the descriptor takes lines again. A descriptor that
// fails for good (its reader gone) costs the lines, nothing else.
//
// The thread is never joined: it may be inside a write that never returns,
// and the process ends around it.
class LogWriter {
public:
    // What waits for a reader at most; a line of the log is about 100 bytes,
    // 1 KiB at its longest.
    static constexpr std::size_t kMostQueuedBytes = 64 * 1024;

    LogWriter(int fd, LogQueue::DroppedLine droppedLine);
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues the line (its line end included); never waits for the
    // descriptor.
    void Write(std::string line);
    // Waits until everything queued was written, at most `most`; false when
    // lines still wait. For the program's last line before it ends.
    bool Flush(std::chrono::milliseconds most);

private:
    static void* Run(void* self);
    void WriteOut(const std::string& line) const;

    const int fd_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    LogQueue queue_;
    bool writing_ = false;
    // Without a thread of its own the lines are written where they arise.
    bool threaded_ = false;
};
