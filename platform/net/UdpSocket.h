// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/DatagramSender.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/ReadLimit.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/WSocket.h"

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

// The socket component as a UDP socket (IPv4; states and parts: WSocket.h).
// Connect() opens a datagram socket bound to any address and a port the
// system chooses, with broadcast permitted; State is wsConnected at once and
// OnSessionConnected(0) raised before it returns. Addr is a dotted address
// or a name looked up at once, as the socket opens without waiting.
// SendStr() sends one datagram to Addr:Port (DatagramSender), or drops it
// when the system cannot take it at the moment (queue full, network down or
// without a route); ReceiveFrom() reads one, with the interface and address
// it came in by. OnDataAvailable is raised again while datagrams wait.
class UdpSocket : public TWSocket {
public:
    UdpSocket();
    ~UdpSocket() override;

    // Where the last broadcast datagram left from (DatagramSender).
    const std::vector<BroadcastPath>& BroadcastPaths() const { return datagrams_.Paths(); }
    bool BroadcastTookRoute() const { return datagrams_.TookRoute(); }
    // Broadcasts leave only through the interfaces of these names; empty:
    // through every one that can (DatagramSender).
    void SetBroadcastInterfaces(std::vector<std::string> names) {
        datagrams_.SetInterfaces(std::move(names));
    }
    // At most `count` OnDataAvailable events in each `slice` of time, as
    // ReadLimit.h says: once they are spent, each further sender's first
    // datagram of the slice still has its event and what else a sender sends
    // in it is dropped unseen; a slice with too many senders, or too much
    // read, stops reading until it is over, and what waits meanwhile is the
    // system's to drop. 0: no limit. Short slices keep the pause short.
    void SetReadLimit(int count, std::chrono::milliseconds slice) { readLimit_.Set(count, slice); }
    // Once the slice's events are spent, what comes is a flood: drops what
    // waits of it, without an event, up to `most` datagrams with those the
    // slice has dropped already, and starts the limit's slice anew, so that
    // what comes next is read first. Returns how many were dropped in all;
    // 0 when the slice's events were not spent.
    int DropFloodBacklog(int most);

    // Sends the text as one datagram. An empty text sends nothing. Returns
    // the number of bytes sent, 0 when the datagram was dropped (LastError()
    // tells why), or -1 when the send found the socket unusable (which
    // closes it). Any other failure of the send is raised.
    int SendStr(const std::string& text);

    // Where and when a datagram came in: the interface, the address it was
    // sent to (one of this machine's, or a broadcast address), and the time
    // the system took it in, on the steady clock. A datagram may wait long
    // before it is read (behind a flood, or while the read limit holds
    // reading off): `at` is when it arrived, not when it was read. The
    // system stamps it on the wall clock, which is moved to the steady one by
    // their offset at the read, so a step of the wall clock in between moves
    // `at` by that step at most, never past the read. Where the system gave
    // no stamp, `at` is the time of the read.
    struct Arrival {
        unsigned int index = 0;
        in_addr to{};
        std::chrono::steady_clock::time_point at;
    };
    // Reads one datagram into buffer and its sender into from, and where it
    // came in into arrival when one is given. Returns the datagram's length,
    // or -1 when the read fails; a datagram longer than size is a failed read
    // and is dropped. LastError() tells why.
    int ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength,
                    Arrival* arrival = nullptr);

private:
    std::optional<SocketAddress> ParseAddr(const std::string& addr) const override;
    void Open(const std::optional<SocketAddress>& address, std::uint16_t port) override;
    void Readable() override;
    void Writable() override;
    void Release() override;

    // Releases the half-made socket and raises the failure of `function`.
    [[noreturn]] void FailSetup(const char* function, int errnoValue);
    // A datagram that the system refused with error: dropped (0) when it
    // cannot take it now, the socket closed (-1) when it is unusable, else
    // raised.
    int DatagramNotSent(int error);
    // Applies the read limit to what waits: drops what it drops, and false
    // when no event is to be raised now (nothing waits, or reading stopped).
    bool WithinReadLimit();
    // The sender of the datagram that waits first, without reading it.
    std::optional<in_addr> PeekSender(bool& waiting);

    SocketAddress destination_; // of the datagrams
    DatagramSender datagrams_;
    bool arrivalStamps_ = false; // whether the system stamps each datagram
    ReadLimit readLimit_;
    QTimer readPause_;
};
