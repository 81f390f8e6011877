// SPDX-License-Identifier: MIT
#pragma once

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
