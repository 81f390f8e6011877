// SPDX-License-Identifier: MIT
#include "platform/window/TerminationSignals.h"

#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Turns a signal into a call made from the message loop. The handler writes the signal's number as
// one byte into a pipe, the notifier sees the pipe become readable, and OnReadable passes the byte
// to OnSignal. A handler gets no object, so the write end is shared through a variable of the
// file, which leaves room for one instance at a time. Pipe and notifier therefore stand before the
// handlers are installed, and the handlers go before the write end is closed.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1};

int gWriteEnd = -1;

// Only what is safe in a signal handler: one write, errno kept.
extern "C" void NoteSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // The pipe is non-blocking: when it is full the write fails and this signal's byte is dropped,
    // instead of the handler hanging the program it interrupted.
    [[maybe_unused]] const ssize_t written = write(gWriteEnd, &number, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("termination signals: not caught (%s): they end the clock at once, without "
                 "closing its connection",
                 std::strerror(errno));
        return; // the signals then end the program as they always do
    }
    readEnd_.reset(ends[0]);
    gWriteEnd = ends[1];
    notifier_.setSocket(readEnd_.get());
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
    notifier_.setEnabled(true);
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        if (sigaction(signal, &action, nullptr) != 0)
            qWarning("termination signals: signal %d not caught (%s): it ends the clock at "
                     "once, without closing its connection",
                     signal, std::strerror(errno));
}

TerminationSignals::~TerminationSignals() {
    // Still -1 when the pipe could not be made; no handler was installed then, so there is none to
    // take back.
    if (gWriteEnd < 0)
        return;
    // Before the close, because a handler running after it would write to a number that may
    // already belong to another file.
    for (const int signal : kSignals)
        std::signal(signal, SIG_DFL);
    close(gWriteEnd);
    gWriteEnd = -1;
}

void TerminationSignals::OnReadable() {
    unsigned char number = 0;
    // Reads until the pipe is empty, where the non-blocking read fails and ends the loop, so one
    // wake-up serves several signals, in the order they were written.
    while (read(readEnd_.get(), &number, 1) == 1) {
        if (OnSignal)
            OnSignal(number);
    }
}
