// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <QSocketNotifier>
#include <functional>

// SIGTERM (systemd stopping the service, a shutdown), SIGINT (Ctrl+C) and
// SIGHUP (the terminal went) end the program in order, through the message
// loop, instead of killing it where it stands: the handler only notes the
// signal, and OnSignal runs from the loop. So do SIGQUIT (Ctrl+\), whose
// core dump would say nothing of a clock that was asked to go, and SIGUSR1,
// which would otherwise end it without a word.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    std::function<void(int signal)> OnSignal;

private:
    void OnReadable();

    UniqueFd readEnd_;
    QSocketNotifier notifier_{QSocketNotifier::Read};
};
