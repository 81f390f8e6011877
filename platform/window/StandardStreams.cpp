// SPDX-License-Identifier: MIT
#include "platform/window/StandardStreams.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void KeepStandardStreamsSafe() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        // The lowest free number: this very one, since those below are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}
