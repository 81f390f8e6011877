// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/NameResolution.h"
#include "platform/net/SocketAddress.h"

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One TCP connection attempt of the socket component: a host name's lookup,
// then its addresses one after the other, each with the connect time limit,
// until one answers. The attempt ends exactly once, from the message loop:
// with an outcome (0 or the error of its last address), or with an error that
// no later attempt could mend.
//
//   stage          what runs                          leaves by
//   -------------  ---------------------------------  ------------------------------------
//   Idle           nothing                            Start() or StartLookup()
//   Lookup         the name's lookup on its thread,   its answer: Handshake, an outcome
//                  or its last answer served stale    (name server), or an error
//   Handshake      a non-blocking connect to one      its outcome: the next address, or
//                  address, with the time limit       the attempt's outcome
//   OutcomeQueued  Linux answered at once; the        the queued call, which goes on as
//                  answer waits for the message loop  the handshake's outcome would
//
// Outcome rules:
// - Every failure that comes from the network or its rules is an outcome,
//   even when Linux reports it at once (IsConnectOutcome), and so is every
//   answer of the name server that may change: a name not found (11001) or
//   without an address (11004), and a name server that cannot answer now
//   (11002) and gave no address for the name before.
// - An address that fails lets the next one try; the last one's failure is
//   the attempt's. A reset right after the accept is the attempt's outcome
//   at once: the server was reached.
// - A connection that met itself (Linux lets a connect to a port of its own
//   local range do that) is refused (10061).
// - The connect's time limit is lifted once connected: left in place, Linux
//   would also end a connection whose peer merely stops reading.
// - The socket cannot be made, or the name server can never answer: the
//   attempt fails with the text its start would have raised.
class TcpConnector {
public:
    enum class Stage { Idle, Lookup, Handshake, OutcomeQueued };
    struct Handlers {
        // The attempt's outcome; its socket waits in TakeSocket().
        std::function<void(int code)> outcome;
        // The attempt could not go on; the text is that of the error.
        std::function<void(const std::string& text)> failed;
    };

    explicit TcpConnector(Handlers handlers);
    TcpConnector(const TcpConnector&) = delete;
    TcpConnector& operator=(const TcpConnector&) = delete;

    // How long each address may take to answer; zero leaves it to the system.
    void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

    // Starts the attempt to one address (its port set). What cannot be
    // started is raised as ESocketException, and the connector stays Idle.
    void Start(const SocketAddress& address);
    // Starts the attempt to a host name's addresses on `port`: Lookup first.
    void StartLookup(const std::string& name, std::uint16_t port);
    // Ends the attempt under way without an outcome and closes its socket.
    // A lookup goes on, and its answer is kept for the next attempt.
    void Cancel();
    // Forgets the last attempt's peer and name.
    void Forget();

    // The socket of the attempt that has just had its outcome.
    UniqueFd TakeSocket() { return std::move(fd_); }

    // The address of the last try; empty before the first.
    const SocketAddress& Peer() const { return peer_; }
    bool ToName() const { return toName_; }
    const NameResolution::Answer& NameAnswer() const { return nameAnswer_; }

private:
    void OnLookedUp(std::uint16_t port, const NameResolution::Answer& answer);
    void TryNextAddress();
    void Connect(const SocketAddress& destination);
    [[noreturn]] void FailSetup(const char* function, int errnoValue);
    void QueueOutcome(int code);
    void OnWritable();
    // The outcome of the address tried: the next address, or the attempt's.
    void Finish(int code);
    // For a connect that succeeded: 0 when the connection is fit to keep,
    // else the outcome it makes.
    int CheckConnection() const;
    // Leaves Idle and runs a handler; touches nothing afterwards, as the
    // handler may destroy the connector.
    void End(int code);
    void End(const std::string& text);

    Handlers handlers_;
    std::chrono::milliseconds timeLimit_{0};
    Stage stage_ = Stage::Idle;
    // Counts attempts, so that an outcome queued for one that has ended in
    // the meantime does nothing.
    std::uint64_t attempt_ = 0;
    UniqueFd fd_;
    std::vector<SocketAddress> addresses_;
    std::size_t nextAddress_ = 0;
    SocketAddress peer_;
    bool toName_ = false;
    NameResolution::Answer nameAnswer_;
    std::string name_;
    NameResolution resolution_;
    QObject context_;
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};
};
