// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/TcpInfo.h"

#include <arpa/inet.h>
#include <sys/socket.h>

// The descriptor of this process's IPv4 socket bound to that local port, to
// read what the system says of it; -1 when there is none.
inline int DescriptorWithLocalPort(int localPort) {
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == localPort)
            return descriptor;
    }
    return -1;
}

// How many of this process's TCP sockets are still waiting for the answer to
// their handshake.
inline int HandshakesWaiting() {
    constexpr unsigned char kSynSent = 2; // the kernel's number for the state
    int waiting = 0;
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        const std::optional<tcp_info> info = TcpInfoOf(descriptor);
        if (info && info->tcpi_state == kSynSent)
            ++waiting;
    }
    return waiting;
}
