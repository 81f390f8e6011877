// SPDX-License-Identifier: MIT
#include "app/LogWriter.h"

#include <cerrno>
#include <csignal>
#include <deque>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace {

// Enough for a write loop, and independent of the stack limit the program
// was started with.
constexpr std::size_t kThreadStack = 128 * 1024;

} // namespace

LogWriter::LogWriter(int fd, LogQueue::DroppedLine droppedLine)
    : fd_(fd), queue_(kMostQueuedBytes, std::move(droppedLine)) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setstacksize(&attributes, kThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The signals the program handles are handled on its own thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    threaded_ = pthread_create(&thread, &attributes, &LogWriter::Run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
}

void LogWriter::Write(std::string line) {
    if (!threaded_) {
        WriteOut(line);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.Push(std::move(line)))
            return;
    }
    queued_.notify_one();
}

bool LogWriter::Flush(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, most, [this] { return queue_.Empty() && !writing_; });
}

void* LogWriter::Run(void* self) {
    LogWriter& writer = *static_cast<LogWriter*>(self);
    std::unique_lock<std::mutex> lock(writer.mutex_);
    for (;;) {
        writer.queued_.wait(lock, [&] { return !writer.queue_.Empty(); });
        const std::deque<std::string> lines = writer.queue_.Take();
        writer.writing_ = true;
        lock.unlock();
        for (const std::string& line : lines)
            writer.WriteOut(line);
        lock.lock();
        writer.writing_ = false;
        writer.written_.notify_all();
    }
}

// A line in one write where it can be (a line is shorter than what a pipe
// takes whole), so that it never interleaves with another writer's.
void LogWriter::WriteOut(const std::string& line) const {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(fd_, line.data() + done, line.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another program made the shared descriptor non-blocking.
            pollfd ready{fd_, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR)
                return;
        } else {
            return; // the reader went, or the file cannot take more: the line is lost
        }
    }
}
