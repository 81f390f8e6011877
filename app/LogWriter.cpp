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

LogWriter::Shared::Shared(int fd, LogQueue::DroppedLine droppedLine)
    : fd(fd), queue(kMostQueuedBytes, std::move(droppedLine)) {}

LogWriter::LogWriter(int fd, LogQueue::DroppedLine droppedLine)
    : shared_(std::make_shared<Shared>(fd, std::move(droppedLine))) {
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
    auto* forThread = new std::shared_ptr<Shared>(shared_);
    pthread_t thread;
    threaded_ = pthread_create(&thread, &attributes, &LogWriter::Run, forThread) == 0;
    if (!threaded_)
        delete forThread;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
}

LogWriter::~LogWriter() {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->writerGone = true;
    }
    shared_->queued.notify_one();
}

void LogWriter::Write(std::string line) {
    if (!threaded_) {
        WriteOut(shared_->fd, line);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->queue.Push(std::move(line)))
            return;
    }
    shared_->queued.notify_one();
}

bool LogWriter::Flush(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->written.wait_for(
        lock, most, [this] { return shared_->queue.Empty() && !shared_->writing; });
}

void* LogWriter::Run(void* forThread) {
    const std::shared_ptr<Shared> shared =
        std::move(*static_cast<std::shared_ptr<Shared>*>(forThread));
    delete static_cast<std::shared_ptr<Shared>*>(forThread);
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->queued.wait(lock, [&] { return !shared->queue.Empty() || shared->writerGone; });
        if (shared->writerGone)
            return nullptr;
        const std::deque<std::string> lines = shared->queue.Take();
        shared->writing = true;
        lock.unlock();
        for (const std::string& line : lines)
            WriteOut(shared->fd, line);
        lock.lock();
        shared->writing = false;
        shared->written.notify_all();
    }
}

// A line in one write where it can be (a line is shorter than what a pipe
// takes whole), so that it never interleaves with another writer's.
void LogWriter::WriteOut(int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(fd, line.data() + done, line.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another program made the shared descriptor non-blocking.
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR)
                return;
        } else {
            return; // the reader went, or the file cannot take more: the line is lost
        }
    }
}
