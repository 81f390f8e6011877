// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketException.h"
#include "platform/net/SocketState.h"

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// An asynchronous socket component, as a TCP client (TcpClient) or as a UDP
// socket (UdpSocket), whose notifications arrive on the GUI thread through
// the message loop. The only other thread is the one a host name lookup runs
// on (HostLookup).
//
// Its parts, each in a file of its own:
//
//   TWSocket          this base: properties, the checks of Connect(), events,
//                     raising, the readiness notifiers and the one teardown;
//                     what a protocol does it leaves to the hooks below
//   TcpClient         the stream: the attempt and its outcome, the send
//                     queue, receiving, the connection watch
//   UdpSocket         the datagrams: opening, sending, reading with the
//                     sender and the arrival, the read limit
//   ReadLimit         which datagrams of a slice have an event: the read
//                     limit's rule
//   SendQueue         the stream's queue, handed to the system as it takes it
//   TcpConnector      one attempt: lookup, the outcome rules, its stages
//                     (Lookup, Handshake)
//   AddressRace       the handshake: a race of the name's addresses
//   ConnectionWatch   the established connection's liveness; its rules stand
//                     in LinkWatch.h
//   DatagramSender    UDP datagrams, broadcast out of every card
//   SocketFailures    what an errno means to all of them
//
// TcpClient:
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
//   How Connect() ends, and what the connection watch does, TcpClient.h says.
//
// UdpSocket:
//
//   state         what runs                          leaves by
//   ------------  ---------------------------------  ----------------------------------
//   wsClosed      nothing                            Connect(): wsOpened while the
//                                                    socket is made, then wsConnected
//                                                    and OnSessionConnected(0) at once
//   wsConnected   datagrams sent and read            a send that finds the socket
//                                                    unusable, Close(), handler
//                                                    exception: OnSessionClosed,
//                                                    wsClosed
//
// Connect() checks the state, the port and the protocol here, in that order,
// for both: a TcpClient opens Proto "tcp" only, a UdpSocket "udp" only, and
// any other raises "Connect: Unsupported protocol '...'".
//
// After every close the component forgets Addr and Port and returns Proto to
// "tcp", which a UdpSocket's user sets to "udp" again before the next open.
// Errors in operations the user calls are raised as ESocketException. An
// exception that escapes a handler of one of the events aborts the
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
    // TcpClient::ArriveBy, also by the name its callers have always used.
    using ArriveBy = std::chrono::steady_clock::time_point;

    virtual ~TWSocket();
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
    // The error code of the last failure that the socket keeps instead of
    // raising (UdpSocket: a read, or a datagram it could not send anywhere).
    int LastError() const { return lastError_; }

    // Opens the socket by its protocol (TcpClient.h, UdpSocket.h) after the
    // checks above; what it finds wrong in the settings it raises.
    void Connect();
    // Closes the socket and raises OnSessionClosed(0) when it was open.
    void Close();

    // The local address and port of the open socket, empty when closed.
    SocketAddress LocalAddress() const;
    // Its port alone, 0 when closed.
    int LocalPort() const;

    Event OnSessionConnected;
    Event OnSessionClosed;
    Event OnDataAvailable;

protected:
    // `protocol` is the one Proto that Connect() opens.
    explicit TWSocket(const char* protocol);

    // The hooks of a protocol, each called in the state its comment names.
    //
    // The address that the text of Addr gives, with port 0; nothing when it
    // is a name that Open() looks up itself. Raises as the resolution does;
    // Connect() puts "connect: " before the text.
    virtual std::optional<SocketAddress> ParseAddr(const std::string& addr) const = 0;
    // Opens, from wsClosed, a new session: to `address` with its port set, or
    // to the addresses of Addr on `port` when there is none.
    virtual void Open(const std::optional<SocketAddress>& address, std::uint16_t port) = 0;
    // In wsConnected: the read notifier fired.
    virtual void Readable() = 0;
    // In wsConnected: the write notifier fired.
    virtual void Writable() = 0;
    // Part of the teardown: the protocol's own parts stop and forget the
    // session, before the descriptor is closed.
    virtual void Release() = 0;

    // Raises when the socket is not connected; false when `text` is empty
    // and nothing is to be sent.
    bool MaySend(const std::string& text) const;
    // Reads notifications of the open descriptor.
    void StartReading();

    // Raises an event; an exception out of its handler aborts the session.
    // Returns false when the session the event belonged to has ended or its
    // handler destroyed the component: the caller must then return at once.
    bool Raise(const Event& event, std::uint16_t error);
    void CloseSession(std::uint16_t error);
    // A failure in a notification that no caller can be told of.
    void CloseOnFailure(const char* function, int errnoValue);
    // The one teardown: notifiers off, the protocol's parts stopped
    // (Release), the descriptor closed, the settings forgotten, the session
    // over. Each protocol's destructor runs it too, while its parts exist.
    void Teardown();

    TSocketState state_ = wsClosed;
    int lastError_ = 0;
    UniqueFd fd_;
    // Counts sessions, so that the code that raised an event learns when its
    // session has ended inside the handler.
    std::uint64_t session_ = 0;
    // Expires when a handler destroys the component, which the code that
    // raised the event must learn before it touches a member again.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QSocketNotifier readNotifier_{QSocketNotifier::Read};
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};

private:
    // The same value is taken in every state, a different one only closed.
    void SetWhileClosed(std::string& setting, const std::string& value, const char* name);
    void OnReadable();
    void OnWritable();

    const char* const protocol_;
    std::string addr_;
    std::string port_;
    std::string proto_ = "tcp";
    QObject context_;
};
