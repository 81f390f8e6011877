// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/AddressWatch.h"
#include "platform/net/LinkWatch.h"
#include "platform/net/NameResolution.h"
#include "platform/net/SocketAddress.h"
#include "platform/net/SocketState.h"
#include "platform/UniqueFd.h"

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
// TCP client, its states and what goes on inside them:
//
//   state         sub-state        what the component does          leaves by
//   ------------  ---------------  -------------------------------  ---------------------------
//   wsClosed                       nothing                          Connect()
//   wsConnecting  lookup           a host name's lookup runs on     its answer, or the
//                                  its thread (NameResolution)      last answer served stale
//                 handshake        connect to one address, with     its outcome: the next
//                                  ConnectTimeout as the limit      address, or the outcome
//                 outcome queued   Linux answered at once; the      the queued notification
//                                  outcome waits for the loop
//   wsConnected   flowing          sends leave at once              a reading (LinkWatch)
//                 held back        data unsent though the peer      AckTimeout: lost (10060)
//                                  has room (a route takes none)
//                 peer silent      data in flight, unacknowledged   AckTimeout and no answer
//                                                                   to a retransmission: lost
//                 probing          nothing in flight or queued:     three unanswered: lost
//                                  keepalive asks for the window    (the system decides)
//                 (all of them)    this machine's address of the    it goes from every
//                                  connection is watched            interface: lost (10049)
//   any           -                peer close, broken send,         OnSessionClosed, wsClosed
//                                  Close(), handler exception
//
//   The sub-states of wsConnected are LinkWatch's rules; the component reads
//   the system before each CanSendNow() and when its watch timer fires, and
//   the timer runs only while a rule is open.
//
//   Connect() checks address and port, starts a non-blocking connect and
//   returns in wsConnecting. Addr is an IPv4 or IPv6 address or a host name.
//   A name is looked up first, on a thread of its own, while the attempt is
//   already wsConnecting (NameResolution), and each of its addresses is
//   tried in the resolver's order, each with its own ConnectTimeout, until
//   one answers; the attempt fails with the failure of the last. The
//   outcome always arrives later, exactly once, as one notification: State
//   becomes wsConnected, OnSessionConnected(E) runs, and for E != 0 the
//   socket is closed and OnSessionClosed(E) runs within the same
//   notification.
//
//   Every failure that comes from the network or its rules is such an
//   outcome, even when Linux reports it at once: refused, unreachable,
//   prohibited by a route or a firewall, no free local port, no answer
//   within ConnectTimeout (10060), and every answer of the name server that
//   may change: a name not found (11001) or without an address (11004), and
//   a name server that cannot answer now (11002) and gave no address for the
//   name before. A connection that met itself (Linux lets a connect to a
//   port of its own local range do that) is refused (10061) and closed
//   before anything is sent. A connection that the server reset right after
//   accepting it is reported as made (0) and then closed (10054), whatever
//   the timing.
//
//   What can never work, or means the socket cannot be made at all, is an
//   error of the call: raised by Connect() when it is found at once, or kept
//   and raised by RaiseConnectError() when it is found after the lookup (the
//   socket cannot be made, the name server cannot ever answer). Such an
//   attempt ends in wsClosed without any event.
//
//   While connected, sent data that stays unacknowledged for AckTimeout ends
//   the connection (10060) and drops what is still queued, so a peer that
//   vanished is noticed in seconds, not after the system's quarter of an
//   hour. So does data that the system cannot send for that long although
//   the peer has room for it (a route that takes nothing, such as a
//   blackhole or prohibit route added while connected). A peer that is alive
//   but does not read (zero window) answers the window and keepalive probes
//   and keeps its connection; CanSendNow() tells the caller that data given
//   now would wait. While nothing of ours is in flight or queued, keepalive
//   probes after AckTimeout (rounded up to whole seconds) ask the peer for
//   its window, and three of them unanswered a second apart end the
//   connection (10060). When the connection's own address leaves this
//   machine (a lease that moved, a VPN that ended), the connection ends at
//   once (10049, address not available): nothing could reach the peer from
//   it any more.
//
// UDP (IPv4): Connect() opens a datagram socket bound to any address and a
// port the system chooses, with broadcast permitted; State is wsConnected at
// once. SendStr() sends one datagram to Addr:Port, or drops it when the
// system cannot take it at the moment (queue full, network down or without a
// route); ReceiveFrom() reads one. A datagram to the limited broadcast
// address 255.255.255.255 leaves once out of every interface that is up and
// can broadcast (point-to-point links cannot), looked up anew for each send,
// since a route takes it out of one interface only; where there is no such
// interface it takes the route as any other.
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

    // The address of the attempt's last try, or of the connection; empty
    // before the first try.
    const SocketAddress& PeerAddress() const { return peer_; }
    // Whether Addr of the last attempt is a host name, and where its
    // addresses came from.
    bool AddrIsName() const { return addrIsName_; }
    const NameResolution::Answer& NameAnswer() const { return nameAnswer_; }
    // The interfaces the last broadcast datagram left through ("eth0
    // 192.168.1.20"); empty when it took the route.
    const std::vector<std::string>& BroadcastPaths() const { return broadcastPaths_; }

    // How long a TCP connect may wait for the server's answer before the
    // attempt fails with 10060; zero leaves it to the system (minutes).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }
    // How long sent data may stay unacknowledged before the connection is
    // lost with 10060; zero leaves it to the system.
    void SetAckTimeout(std::chrono::milliseconds timeout) { watch_ = LinkWatch(timeout); }

    void Connect();
    // Raises the error that ended the last attempt before it had an outcome
    // (see above), once; does nothing when there is none.
    void RaiseConnectError();
    // Closes the socket and raises OnSessionClosed(0) when it was open.
    void Close();

    // Queues the text for sending and returns at once; the queue has no limit
    // and is drained as the system accepts data. For UDP: one datagram. An
    // empty text sends nothing. Returns the number of bytes taken, or -1 when
    // the send found the connection broken (which closes it).
    int SendStr(const std::string& text);
    // The received bytes that are waiting, empty when there are none.
    std::string ReceiveStr();
    // Reads one datagram into buffer and its sender into from. Returns the
    // datagram's length, or -1 when the read fails; a datagram longer than
    // size is a failed read and is dropped. LastError() tells why.
    int ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength);

    // Whether `length` bytes given to SendStr() now would leave at once:
    // nothing given earlier is still waiting, and the peer's window has room
    // for them. True when the system cannot tell, and for UDP.
    bool CanSendNow(std::size_t length);

    // Bytes queued for sending that the system has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.size() - sendHead_; }
    // The local address and port of the open socket, empty when closed.
    SocketAddress LocalAddress() const;
    // Its port alone, 0 when closed.
    int LocalPort() const;

    Event OnSessionConnected;
    Event OnSessionClosed;
    Event OnDataAvailable;

private:
    bool IsUdp() const { return proto_ == "udp"; }
    void ConnectTcp(const SocketAddress& destination);
    void OnHostLookedUp(std::uint16_t port, const NameResolution::Answer& answer);
    // Starts the connect to the next address of the attempt.
    void TryNextAddress();
    void OpenUdp(const SocketAddress& destination);
    [[noreturn]] void FailSetup(const char* function, int errnoValue);

    void PostConnectOutcome(int code);
    void FinishConnect(int code);
    // For a connect that succeeded: 0 when the connection is fit to keep,
    // else the outcome it makes: refused when it met itself, reset when it
    // is gone already, or the failure to lift the connect's time limit.
    int CheckConnection() const;
    // False when the session has ended (and the socket may be gone).
    bool FlushSendQueue(bool raiseErrors);
    int SendDatagram(const std::string& text);
    int BroadcastDatagram(const std::string& text,
                          const std::vector<struct BroadcastInterface>& interfaces);
    // One send of a datagram; false when it failed, with errno set.
    bool SendDatagramVia(const std::string& text, const struct in_pktinfo* via);
    // A datagram that the system refused with error: dropped (0) when it
    // cannot take it now, the socket closed (-1) when it is unusable, else
    // raised.
    int DatagramNotSent(int error);
    // Empty when the system cannot tell.
    std::optional<LinkReading> ReadLink() const;
    void WatchAcknowledgements();
    void WatchIdlePeer();
    void WatchOwnAddress();
    void CheckAcknowledgements();

    void OnReadable();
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
    std::chrono::milliseconds connectTimeout_{0};
    std::string connectError_;

    UniqueFd fd_;
    SocketAddress destination_; // of the UDP socket's datagrams
    // The addresses of the TCP attempt under way, and which to try next.
    std::vector<SocketAddress> addresses_;
    std::size_t nextAddress_ = 0;
    SocketAddress peer_;
    bool addrIsName_ = false;
    NameResolution::Answer nameAnswer_;
    std::vector<std::string> broadcastPaths_;
    std::string sendQueue_;
    std::size_t sendHead_ = 0;
    // Counts sessions, so that a notification queued for one that has ended
    // in the meantime does nothing.
    std::uint64_t session_ = 0;

    NameResolution resolution_;

    // Expires when a handler destroys the component, which the code that
    // raised the event must learn before it touches a member again.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QObject context_;
    QSocketNotifier readNotifier_{QSocketNotifier::Read};
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};
    QTimer ackWatch_;
    AddressWatch addressWatch_;
    // Since when the system holds back data that the peer has room for.
    LinkWatch watch_;
};
