// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/SocketAddress.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// One error of the bus link, wherever it came from: its number, the address
// it concerns and the stage it stopped.
struct LinkError {
    enum class Stage {
        Probe,      // a discovery probe could not leave
        Attempt,    // a connection attempt failed (lookup or handshake)
        Connection, // an established connection was lost
        Retry,      // an error stopped the retry for the rest of the run
    };
    int number = 0;      // Windows Sockets number; 0: closed by the server, or none
    std::string address; // the address tried or lost, with its port; empty: none
    Stage stage = Stage::Attempt;
    std::string text; // Retry: the error's text, as its box shows it
};

// The state of the bus link, as the status line, its tooltip and the log
// follow it. Each change is raised whole (ZLVBusLink::OnChange), so that
// the three never need to be told apart what happened.
//
//   Idle        ->  Searching  (mode UDP: a probe left, or could not)
//   Idle, ...   ->  Connecting ->  Connected -> Closed
//                              ->  Failed    -> Closed (in the same notification)
//   any         ->  Stopped    (an error left the retry; nothing follows)
struct LinkState {
    enum class Phase { Idle, Searching, Connecting, Connected, Failed, Closed, Stopped };

    Phase phase = Phase::Idle;
    TZLVBusModus mode = zmUdp;
    // The server as configured or found, and its port, as texts.
    std::string server;
    std::string port;
    // Idle: the cards discovery may use (NETZKARTEN); empty: every one.
    std::vector<std::string> cards;
    // Searching: where the probe left, or that it went along the route.
    std::vector<BroadcastPath> paths;
    bool alongTheRoute = false;
    // Connecting, Connected, Failed: the card the discovery reply came in
    // by; empty when the server was configured.
    std::string foundOn;
    // Connected, Failed: whether the server is a host name, the address that
    // answered (or whose failure ended the attempt) and this machine's end.
    bool byName = false;
    // Failed, for a host name: how many addresses it has, and how many the
    // attempt started (each attempt begins where the last one stopped).
    std::size_t nameAddresses = 0;
    std::size_t addressesTried = 0;
    // Failed with 11002 because the name server has not answered for so
    // long (the lookup goes on); zero otherwise.
    std::chrono::milliseconds nameServerSilentFor{0};
    SocketAddress peer;
    SocketAddress local;
    // Connected in mode UDP: the server connected to before, where that was
    // another ("10.78.0.2:50099"); empty: the same, or none.
    std::string serverBefore;
    // Failed, Closed, Stopped, and Searching when no probe could leave.
    std::optional<LinkError> error;
    // Closed: the connection ended because a clock telegram was not
    // acknowledged within its second.
    bool telegramLate = false;

    // "10.0.0.7:50099", "[fd00::1]:50099": the server as configured or
    // found, an IPv6 address in brackets.
    std::string Endpoint() const;
    // The server as the log names it: an IPv6 address as the connection
    // wrote it, anything else as configured.
    std::string LoggedEndpoint() const;
};

// "10.0.0.7:50099", "[fd00::1]:50099": an IPv6 address in brackets, as it is
// written with a port.
std::string EndpointText(const std::string& server, const std::string& port);

// The text of the status line for the state, where the state changes it:
// "ZLV-Bus ok!", "ZLV-Bus-Connect-Fehler #" and the number, "ZLV-Bus aus!".
// Searching, connecting and the rest leave the line as it stands.
std::optional<std::string> StatusText(const LinkState& state);
