// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/net/AddressRace.h"
#include "platform/net/NameResolution.h"
#include "platform/net/SocketAddress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

// One TCP connection attempt of the socket component: a host name's lookup,
// then a race of its addresses (AddressRace) within the connect time limit,
// until one connects. The attempt ends exactly once, from the message loop:
// with an outcome (0 or the error the race ends with), or with an error that
// no later attempt could mend.
//
//   stage          what runs                          leaves by
//   -------------  ---------------------------------  ------------------------------------
//   Idle           nothing                            Start() or StartLookup()
//   Lookup         the name's lookup on its thread,   its answer: Handshake, an outcome
//                  or its last answer served stale    (name server), or an error
//   Handshake      a race of up to N non-blocking     the first connection, or the
//                  connects, one per address, the     failure of them all: the attempt's
//                  next 250 ms after the one before   outcome; a socket that cannot be
//                  or at once when one fails; all     made: an error
//                  within the time limit; an answer
//                  Linux gives at once waits for the
//                  message loop, as every other does
//
// The addresses race with the families taking turns (RaceOrder), the family
// that connected last time first: where one family is dead behind a name,
// only the first attempt pays the delay for it. A single address races alone,
// which is one connect with the whole limit.
//
// Within the time limit a race starts only so many addresses (one each
// delay). Every address of a name gets its turn across attempts: the next
// race begins with the first address the last one did not start, or, after a
// connection, with the address that connected.
//
// Outcome rules:
// - Every failure that comes from the network or its rules is an outcome,
//   even when Linux reports it at once (IsConnectOutcome), and so is every
//   answer of the name server that may change: a name not found (11001) or
//   without an address (11004), and a name server that cannot answer now
//   (11002) and gave no address for the name before.
// - An address that fails lets the next one start at once. When all have
//   failed, the attempt's outcome is 10060 if the time limit ran out for any
//   of them, else the failure of the one that failed last (AddressRace.h). A
//   reset right after the accept is the attempt's outcome at once: the server
//   was reached.
// - A connection that met itself (Linux lets a connect to a port of its own
//   local range do that) is refused (10061).
// - The connect's time limit is lifted once connected: left in place, Linux
//   would also end a connection whose peer merely stops reading.
// - An address whose family is not spoken here fails as any other does.
// - The socket cannot be made, or the name server can never answer: the
//   attempt fails with the text its start would have raised.
class TcpConnector {
public:
    enum class Stage { Idle, Lookup, Handshake };
    struct Handlers {
        // The attempt's outcome; its socket waits in TakeSocket().
        std::function<void(int code)> outcome;
        // The attempt could not go on; the text is that of the error.
        std::function<void(const std::string& text)> failed;
    };

    explicit TcpConnector(Handlers handlers);
    TcpConnector(const TcpConnector&) = delete;
    TcpConnector& operator=(const TcpConnector&) = delete;

    // How long the addresses may take to answer, all of them together; it
    // is also how long a lookup waits before its last answer is served
    // stale. Zero leaves it to the system.
    void SetTimeLimit(std::chrono::milliseconds limit) {
        timeLimit_ = limit;
        race_.SetTimeLimit(limit);
    }
    // How long a name's next address waits for the one before to answer.
    void SetRaceDelay(std::chrono::milliseconds delay) { race_.SetDelay(delay); }

    // Starts the attempt to one address (its port set). What cannot be
    // started is raised as ESocketException, and the connector stays Idle.
    void Start(const SocketAddress& address);
    // Starts the attempt to a host name's addresses on `port`: Lookup first.
    void StartLookup(const std::string& name, std::uint16_t port);
    // Ends the attempt under way without an outcome and closes its sockets.
    // A lookup goes on, and its answer is kept for the next attempt.
    void Cancel();
    // Forgets the last attempt's peer and name; not the family that
    // connected last.
    void Forget();

    // The socket of the attempt that has just had its outcome.
    UniqueFd TakeSocket() { return race_.TakeSocket(); }

    // While the addresses race, the one started last; after the outcome, the
    // one that connected, or the one whose failure is the outcome. Empty
    // before the first try.
    const SocketAddress& Peer() const { return race_.Peer(); }
    // The addresses the last attempt started, in the order they started.
    const std::vector<SocketAddress>& Tried() const { return race_.Started(); }
    bool ToName() const { return toName_; }
    const NameResolution::Answer& NameAnswer() const { return nameAnswer_; }

private:
    void OnLookedUp(std::uint16_t port, const NameResolution::Answer& answer);
    void OnRaceOutcome(int code);
    // Leaves Idle and runs a handler; touches nothing afterwards, as the
    // handler may destroy the connector.
    void End(int code);
    void End(const std::string& text);

    Handlers handlers_;
    std::chrono::milliseconds timeLimit_{0};
    Stage stage_ = Stage::Idle;
    bool toName_ = false;
    NameResolution::Answer nameAnswer_;
    std::string name_;
    // The family of the last connection, which a name's next race begins
    // with; AF_UNSPEC before the first.
    int lastFamily_ = AF_UNSPEC;
    // The order the last race of a name had, and the address the next one
    // begins with; none: the order's first.
    std::vector<SocketAddress> lastRace_;
    std::optional<SocketAddress> beginWith_;
    NameResolution resolution_;
    AddressRace race_{{[this](int code) { OnRaceOutcome(code); },
                       [this](const std::string& text) { End(text); }}};
};
