// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/ConnectionWatch.h"
#include "platform/net/NameResolution.h"
#include "platform/net/SendQueue.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/TcpConnector.h"
#include "platform/net/WSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The socket component as a TCP client: the stream (states and parts:
// WSocket.h).
//
// Connect() checks address and port and returns in wsConnecting; Addr is an
// IPv4 or IPv6 address or a host name. The outcome always arrives later,
// exactly once, as one notification; which failures are outcomes the
// connector says. A connection that the server reset right after accepting
// it is reported as made (0) and then closed (10054), whatever the timing.
//
// What can never work, or means the socket cannot be made at all, is an
// error of the call: raised by Connect() when it is found at once, or, when
// it is found after the lookup, kept in the attempt's Outcome() (`failure`).
// Such an attempt ends in wsClosed without any event.
//
// Each attempt's outcome is one value, Outcome(), complete when
// OnSessionConnected is raised or the attempt ended without it.
//
// While connected, the connection watch ends a connection that the system
// would try for a quarter of an hour, by the rules in LinkWatch.h.
// CanSendNow() tells the caller that data given now would wait.
class TcpClient : public TWSocket {
public:
    TcpClient();
    ~TcpClient() override;

    // What an attempt came to.
    struct ConnectOutcome {
        int error = 0;                     // Windows Sockets number; 0: connected
        SocketAddress peer;                // the address connected, or whose failure ended it
        SocketAddress local;               // this machine's end of the connection
        bool byName = false;               // Addr was a host name,
        NameResolution::Answer nameAnswer; // and this is where its addresses came from
        std::size_t tried = 0;             // addresses the attempt started
        // The socket could not be made once the name was looked up: raised
        // by the caller as Connect() would have raised it.
        std::optional<ESocketException> failure;
    };
    const ConnectOutcome& Outcome() const { return outcome_; }

    // The server as an address and port already known (a discovery reply
    // named them): sets Addr and Port to their texts, refused as those are,
    // and the next Connect() takes the address as it is, without reading
    // the text back.
    void SetPeer(const SocketAddress& peer);
    // The address of the connection, or the one whose failure ended the
    // attempt; while a name's addresses race, the one started last. Empty
    // before the first try.
    const SocketAddress& PeerAddress() const { return connector_.Peer(); }
    // The addresses the last attempt started, in the order they started.
    const std::vector<SocketAddress>& AddressesTried() const { return connector_.Tried(); }

    // How long a connect may wait for the server's answer before the attempt
    // fails with 10060, for all of a name's addresses together; zero leaves
    // it to the system (minutes).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connector_.SetTimeLimit(timeout); }
    // How long a name's next address waits for the one before to answer
    // (AddressRace::kDelay unless set).
    void SetRaceDelay(std::chrono::milliseconds delay) { connector_.SetRaceDelay(delay); }
    // How long sent data may stay unacknowledged before the connection is
    // lost with 10060; zero leaves it to the system.
    void SetAckTimeout(std::chrono::milliseconds timeout) { watch_.SetAckTimeout(timeout); }

    // Queues the text for sending and returns at once; the queue has no limit
    // and is drained as the system accepts data. An empty text sends nothing.
    // Returns the number of bytes taken, or -1 when the send found the
    // connection broken (which closes it). Any other failure of the send
    // closes the connection too, and is raised.
    int SendStr(const std::string& text);
    // The same for a text that is of use only if it arrives by `arriveBy`:
    // a connection that has not had it acknowledged shortly before then
    // ends, with a reset, so that it never arrives later (LinkWatch.h).
    // Returns 0, and gives nothing, when too little time is left to see it
    // arrive: checked right before the bytes would go to the system.
    using ArriveBy = std::chrono::steady_clock::time_point;
    int SendStr(const std::string& text, ArriveBy arriveBy);
    // The received bytes that are waiting, empty when there are none.
    std::string ReceiveStr();

    // Whether `length` bytes given to SendStr() now would leave at once:
    // the card the connection leaves by has a carrier, nothing given earlier
    // is still waiting, and the peer's window has room for them; with
    // `arriveBy`, also that there is time left to see them arrive. True
    // where the system cannot tell. A question only: it changes nothing.
    bool CanSendNow(std::size_t length, std::optional<ArriveBy> arriveBy = std::nullopt) const;

    // Whether the last connection ended because data given with a time was
    // not acknowledged by then.
    bool LostToDeadline() const { return watch_.LostToDeadline(); }

    // Bytes queued for sending that the system has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.Pending(); }

private:
    std::optional<SocketAddress> ParseAddr(const std::string& addr) const override;
    void Open(const std::optional<SocketAddress>& address, std::uint16_t port) override;
    void Readable() override;
    void Writable() override;
    void Release() override;

    // The connector's two ends of an attempt.
    void OnConnectOutcome(int code);
    void OnConnectFailed(const std::string& text);
    // False when the session has ended (and the socket may be gone).
    bool FlushSendQueue(bool raiseErrors);

    ConnectOutcome outcome_;
    std::optional<SocketAddress> peer_; // given by SetPeer(), until the settings are forgotten
    SendQueue sendQueue_;
    TcpConnector connector_{{[this](int code) { OnConnectOutcome(code); },
                             [this](const std::string& text) { OnConnectFailed(text); }}};
    ConnectionWatch watch_{[this](std::uint16_t code) {
        if (state_ == wsConnected)
            CloseSession(code);
    }};
};
