// SPDX-License-Identifier: MIT
#pragma once

#include "app/LogQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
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
// The thread is never joined: it may be inside a write that never returns.
// It shares what it works on with the writer, and ends with the next line it
// would have written once the writer has gone.
class LogWriter {
public:
    // What waits for a reader at most; a line of the log is about 100 bytes,
    // 1 KiB at its longest.
    static constexpr std::size_t kMostQueuedBytes = 64 * 1024;

    LogWriter(int fd, LogQueue::DroppedLine droppedLine);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues the line (its line end included); never waits for the
    // descriptor.
    void Write(std::string line);
    // Waits until everything queued was written, at most `most`; false when
    // lines still wait. For the program's last line before it ends.
    bool Flush(std::chrono::milliseconds most);

private:
    struct Shared {
        Shared(int fd, LogQueue::DroppedLine droppedLine);
        const int fd;
        std::mutex mutex;
        std::condition_variable queued;
        std::condition_variable written;
        LogQueue queue;
        bool writing = false;
        bool writerGone = false;
    };
    static void* Run(void* shared);
    static void WriteOut(int fd, const std::string& line);

    std::shared_ptr<Shared> shared_;
    // Without a thread of its own the lines are written where they arise.
    bool threaded_ = false;
};
