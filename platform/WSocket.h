#pragma once

#include "platform/SocketState.h"
#include "platform/UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

// An asynchronous socket component, as a TCP client or as a UDP socket, whose
// notifications arrive on the GUI thread through the message loop. No threads.
//
// TCP client:
//
//   wsClosed --Connect()--> wsConnecting --outcome E--> wsConnected
//      ^                                                  |  OnSessionConnected(E)
//      |                                                  |  E != 0: close at once
//      +----- peer close, broken send, Close(), ----------+
//             handler exception: OnSessionClosed
//
//   Connect() resolves address and port, starts a non-blocking connect and
//   returns in wsConnecting. The outcome always arrives later, exactly once,
//   as one notification: State becomes wsConnected, OnSessionConnected(E)
//   runs, and for E != 0 the socket is closed and OnSessionClosed(E) runs
//   within the same notification. A refusal that Linux reports at once is
//   such an outcome too, not an exception.
//
// UDP: Connect() opens a datagram socket bound to any address and a port the
// system chooses, with broadcast permitted; State is wsConnected at once.
// SendStr() sends one datagram to Addr:Port, or drops it when the system
// cannot take it at the moment (queue full, network down or without a route);
// ReceiveFrom() reads one.
//
// After every close the component forgets Addr and Port and returns Proto to
// "tcp". Errors in operations the user calls are raised as ESocketException.
// An exception that escapes a handler of one of the events aborts the
// connection, discards unsent data and raises OnSessionClosed with 0.
// Destroying the component closes its socket without raising any event.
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
    // The error code of the last ReceiveFrom() that failed.
    int LastError() const { return lastError_; }

    void Connect();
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

    // Bytes queued for sending that the system has not taken yet.
    std::size_t PendingSendBytes() const { return sendQueue_.size() - sendHead_; }
    // The local port of the open socket, 0 when closed.
    int LocalPort() const;

    Event OnSessionConnected;
    Event OnSessionClosed;
    Event OnDataAvailable;

private:
    bool IsUdp() const { return proto_ == "udp"; }
    sockaddr_in ResolveDestination() const;
    void ConnectTcp(const sockaddr_in& destination);
    void OpenUdp(const sockaddr_in& destination);
    [[noreturn]] void FailSetup(const char* function, int errnoValue);

    void PostConnectOutcome(int code);
    void FinishConnect(int code);
    void FlushSendQueue(bool raiseErrors);
    int SendDatagram(const std::string& text);

    void OnReadable();
    void OnWritable();

    // Raises an event; an exception out of its handler aborts the session.
    // Returns false when the session the event belonged to has ended.
    bool Raise(const Event& event, std::uint16_t error);
    void CloseSession(std::uint16_t error);
    void Teardown();

    std::string addr_;
    std::string port_;
    std::string proto_ = "tcp";
    TSocketState state_ = wsClosed;
    int lastError_ = 0;

    UniqueFd fd_;
    sockaddr_in destination_{};
    std::string sendQueue_;
    std::size_t sendHead_ = 0;
    // Counts sessions, so that a notification queued for one that has ended
    // in the meantime does nothing.
    std::uint64_t session_ = 0;

    QObject context_;
    QSocketNotifier readNotifier_{QSocketNotifier::Read};
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};
};
