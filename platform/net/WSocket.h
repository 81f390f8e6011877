// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/ConnectionWatch.h"
#include "platform/net/DatagramSender.h"
#include "platform/net/NameResolution.h"
#include "platform/net/SendQueue.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketState.h"
#include "platform/net/TcpConnector.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

// An asynchronous socket component, as a TCP client or as a UDP socket, whose
// notifications arrive on the GUI thread through the message loop. The only
// other thread is the one a host name lookup runs on (HostLookup).
//
// Its parts, each in a file of its own:
//
//   TWSocket          this facade: properties, receiving, events, raising
//                     and the one teardown
//   SendQueue         the stream's queue, handed to the system as it takes it
//   TcpConnector      one attempt: lookup, the outcome rules, its stages
//                     (Lookup, Handshake)
//   AddressRace       the handshake: a race of the name's addresses
//   ConnectionWatch   the established connection's liveness; its rules stand
//                     in LinkWatch.h
//   DatagramSender    UDP datagrams, broadcast out of every card
//   SocketFailures    what an errno means to all of them
//
// TCP client:
//
//   state         what runs                          leaves by
//   ------------  ---------------------------------  ----------------------------------
//   wsClosed      nothing                            Connect()
//   wsConnecting  the connector's attempt            its outcome: wsConnected and
//                 (its stages: TcpConnector.h)       OnSessionConnected(E); for E != 0
//                                                    wsClosed and OnSessionClosed(E)
//                                                    within the same notification
//   wsConnected   sends; the connection watch        a loss (LinkWatch.h: 10060, 10049)
//   any           -                                  peer close, broken send, Close(),
//                                                    handler exception: OnSessionClosed,
//                                                    wsClosed
//
//   Connect() checks address and port and returns in wsConnecting; Addr is
//   an IPv4 or IPv6 address or a host name. The outcome always arrives
//   later, exactly once, as one notification; which failures are outcomes
//   the connector says. A connection that the server reset right after
//   accepting it is reported as made (0) and then closed (10054), whatever
//   the timing.
//
//   What can never work, or means the socket cannot be made at all, is an
//   error of the call: raised by Connect() when it is found at once, or kept
//   and raised by RaiseConnectError() when it is found after the lookup. Such
//   an attempt ends in wsClosed without any event.
//
//   While connected, the connection watch ends a connection that the system
//   would try for a quarter of an hour, by the rules in LinkWatch.h.
//   CanSendNow() tells the caller that data given now would wait.
//
// UDP (IPv4): Connect() opens a datagram socket bound to any address and a
// port the system chooses, with broadcast permitted; State is wsConnected at
// once. SendStr() sends one datagram to Addr:Port (DatagramSender), or drops
// it when the system cannot take it at the moment (queue full, network down
// or without a route); ReceiveFrom() reads one, with the interface and
// address it came in by.
//
// After every close the component forgets Addr and Port and returns Proto to
// "tcp". Errors in operations the user calls are raised as ESocketException.
// An exception that escapes a handler of one of the events aborts the
// connection, discards unsent data and raises OnSessionClosed with 0.
// Destroying the component closes its socket without raising any event. A
// handler may close or destroy the component that raised its event.
//
// A handler may also run the message loop (the clock waits for a connect
// inside its discovery reply handler). Events of the same component then
// arrive nested inside it: the next datagram's, or the end of a session. The
// component touches nothing after raising an event unless the session and
// the component are still the ones that raised it.
class TWSocket {
public:
    using Event = std::function<void(TWSocket& Sender, std::uint16_t Error)>;

    TWSocket();
    ~TWSocket();
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // The same value is accepted in every state; a different one (stored
    // trimmed) only in wsClosed.
    const std::string& Addr() const { return addr_; }
    void SetAddr(const std::string& addr);
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& port);
    const std::string& Proto() const { return proto_; }
    void SetProto(const std::string& proto);

    TSocketState State() const { return state_; }
    // The error code of the last ReceiveFrom() that failed, or of the last
    // datagram that SendStr() could not send anywhere.
    int LastError() const { return lastError_; }

    // The address of the connection, or the one whose failure ended the
    // attempt; while a name's addresses race, the one started last. Empty
    // before the first try.
    const SocketAddress& PeerAddress() const { return connector_.Peer(); }
    // The addresses the last attempt started, in the order they started.
    const std::vector<SocketAddress>& AddressesTried() const { return connector_.Tried(); }
    // Whether Addr of the last attempt is a host name, and where its
    // addresses came from.
    bool AddrIsName() const { return connector_.ToName(); }
    const NameResolution::Answer& NameAnswer() const { return connector_.NameAnswer(); }
    // Where the last broadcast datagram left from (DatagramSender).
    const std::vector<BroadcastPath>& BroadcastPaths() const { return datagrams_.Paths(); }
    bool BroadcastTookRoute() const { return datagrams_.TookRoute(); }
    // Broadcasts leave only through the interfaces of these names; empty:
    // through every one that can (DatagramSender).
    void SetBroadcastInterfaces(std::vector<std::string> names) {
        datagrams_.SetInterfaces(std::move(names));
    }
    // At most `count` OnDataAvailable events in each `slice` of time for a
    // UDP socket; beyond them it stops reading until the slice is over, and
    // what waits meanwhile is the system's to drop. 0: no limit. Short
    // slices keep the pause short.
    void SetReadLimit(int count, std::chrono::milliseconds slice) {
        readLimit_ = count;
        readSlice_ = slice;
    }
    // While the read limit holds reading off, what waits is a flood: drops
    // up to `most` datagrams of it, without an event, and starts the limit's
    // slice anew, so that what comes next is read first. Returns how many
    // were dropped; 0 when reading was not held off. UDP only.
    int DropFloodBacklog(int most);

    // How long a TCP connect may wait for the server's answer before the
    // attempt fails with 10060, for all of a name's addresses together; zero
    // leaves it to the system (minutes).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connector_.SetTimeLimit(timeout); }
    // How long a name's next address waits for the one before to answer
    // (AddressRace::kDelay unless set).
    void SetRaceDelay(std::chrono::milliseconds delay) { connector_.SetRaceDelay(delay); }
    // How long sent data may stay unacknowledged before the connection is
    // lost with 10060; zero leaves it to the system.
    void SetAckTimeout(std::chrono::milliseconds timeout) { watch_.SetAckTimeout(timeout); }

    void Connect();
    // Raises the error that ended the last attempt before it had an outcome
    // (see above), once; does nothing when there is none.
    void RaiseConnectError();
    // Closes the socket and raises OnSessionClosed(0) when it was open.
    void Close();

    // Queues the text for sending and returns at once; the queue has no limit
    // and is drained as the system accepts data. For UDP: one datagram. An
    // empty text sends nothing. Returns the number of bytes taken, or -1 when
    // the send found the connection broken (which closes it). Any other
    // failure of the send closes the connection too, and is raised.
    int SendStr(const std::string& text);
    // The same for a text that is of use only if it arrives by `arriveBy`:
    // a TCP connection that has not had it acknowledged shortly before then
    // ends, with a reset, so that it never arrives later (LinkWatch.h).
    using ArriveBy = std::chrono::steady_clock::time_point;
    int SendStr(const std::string& text, ArriveBy arriveBy);
    // The received bytes that are waiting, empty when there are none.
    std::string ReceiveStr();
    // Where a datagram came in: the interface, and the address it was sent
    // to (one of this machine's, or a broadcast address).
    struct Arrival {
        unsigned int index = 0;
        in_addr to{};
    };
    // Reads one datagram into buffer and its sender into from, and where it
    // came in into arrival when one is given. Returns the datagram's length,
    // or -1 when the read fails; a datagram longer than size is a failed read
    // and is dropped. LastError() tells why.
    int ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength,
                    Arrival* arrival = nullptr);

    // Whether `length` bytes given to SendStr() now would leave at once:
    // the card the connection leaves by has a carrier, nothing given earlier
    // is still waiting, and the peer's window has room for them; with
    // `arriveBy`, also that there is time left to see them arrive. True
    // where the system cannot tell, and for UDP. A question only: it
    // changes nothing.
    bool CanSendNow(std::size_t length, std::optional<ArriveBy> arriveBy = std::nullopt) const;

    // Whether the last connection ended because data given with a time was
    // not acknowledged by then.
    bool LostToDeadline() const { return watch_.LostToDeadline(); }

    // Bytes queued for sending that the system has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.Pending(); }
    // The local address and port of the open socket, empty when closed.
    SocketAddress LocalAddress() const;
    // Its port alone, 0 when closed.
    int LocalPort() const;

    Event OnSessionConnected;
    Event OnSessionClosed;
    Event OnDataAvailable;

private:
    bool IsUdp() const { return proto_ == "udp"; }
    // The same value is taken in every state, a different one only closed.
    void SetWhileClosed(std::string& setting, const std::string& value, const char* name);
    void OpenUdp(const SocketAddress& destination);
    [[noreturn]] void FailSetup(const char* function, int errnoValue);
    // The connector's two ends of an attempt.
    void OnConnectOutcome(int code);
    void OnConnectFailed(const std::string& text);

    // False when the session has ended (and the socket may be gone).
    bool FlushSendQueue(bool raiseErrors);
    // A datagram that the system refused with error: dropped (0) when it
    // cannot take it now, the socket closed (-1) when it is unusable, else
    // raised.
    int DatagramNotSent(int error);

    void OnReadable();
    // Counts a datagram event against the read limit: false when the limit
    // is reached, reading has stopped, and the event must not be raised.
    bool WithinReadLimit();
    void OnWritable();

    // Raises an event; an exception out of its handler aborts the session.
    // Returns false when the session the event belonged to has ended or its
    // handler destroyed the component: the caller must then return at once.
    bool Raise(const Event& event, std::uint16_t error);
    void CloseSession(std::uint16_t error);
    // A failure in a notification that no caller can be told of.
    void CloseOnFailure(const char* function, int errnoValue);
    void Teardown();

    std::string addr_;
    std::string port_;
    std::string proto_ = "tcp";
    TSocketState state_ = wsClosed;
    int lastError_ = 0;
    std::string connectError_;

    UniqueFd fd_;
    SocketAddress destination_; // of the UDP socket's datagrams
    SendQueue sendQueue_;
    // Counts sessions, so that the code that raised an event learns when its
    // session has ended inside the handler.
    std::uint64_t session_ = 0;

    // Expires when a handler destroys the component, which the code that
    // raised the event must learn before it touches a member again.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QObject context_;
    QSocketNotifier readNotifier_{QSocketNotifier::Read};
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};
    TcpConnector connector_{{[this](int code) { OnConnectOutcome(code); },
                             [this](const std::string& text) { OnConnectFailed(text); }}};
    ConnectionWatch watch_{[this](std::uint16_t code) {
        if (state_ == wsConnected)
            CloseSession(code);
    }};
    DatagramSender datagrams_;
    int readLimit_ = 0;
    std::chrono::milliseconds readSlice_{1000};
    int readsThisSlice_ = 0;
    std::chrono::steady_clock::time_point readSliceStart_;
    QTimer readPause_;
};
