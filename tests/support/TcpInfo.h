// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <linux/tcp.h> // its tcp_info, with the segment counters
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>

// What the system says of a TCP socket of this process, as far as the
// segment counters; nothing when it cannot say that much.
inline std::optional<tcp_info> TcpInfoOf(int descriptor) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) < 0 ||
        length < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in)
        return std::nullopt;
    return info;
}
