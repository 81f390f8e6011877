// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cstdint>
#include <sys/socket.h>

// A server that never answers: it listens with an accept queue of one and
// never accepts, and a connection of its own fills that queue, so the system
// drops every further handshake and a connect to it stays pending until the
// operating system gives up, after minutes.
class SilentServer {
public:
    explicit SilentServer(const char* address = "127.0.0.1") {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        socklen_t length = sizeof local;
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&local), length) < 0 ||
            listen(listener_.get(), 0) < 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &length) < 0)
            return;
        filler_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(filler_.get(), reinterpret_cast<sockaddr*>(&local), length) == 0)
            port_ = ntohs(local.sin_port);
    }

    // 0 when the server could not be set up.
    std::uint16_t Port() const { return port_; }

private:
    UniqueFd listener_;
    UniqueFd filler_;
    std::uint16_t port_ = 0;
};
