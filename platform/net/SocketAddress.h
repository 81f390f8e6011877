// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// One address of either family with its port, in the form the system calls
// take and give.
class SocketAddress {
public:
    SocketAddress() = default;
    // From what a system call gave; a family other than IPv4 and IPv6 gives
    // an empty address.
    SocketAddress(const sockaddr* address, socklen_t length);
    static SocketAddress IPv4(in_addr address, std::uint16_t port = 0);

    bool Empty() const { return length_ == 0; }
    int Family() const { return storage_.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t Length() const { return length_; }

    std::uint16_t Port() const; // host byte order
    void SetPort(std::uint16_t port);
    // "10.0.0.2", "fd00::1"
    std::string Text() const;
    // "10.0.0.2:50099", "[fd00::1]:50099"
    std::string TextWithPort() const;

    // Same family, address and port.
    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};
