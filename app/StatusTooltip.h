// SPDX-License-Identifier: MIT
#pragma once

#include "bus/LinkState.h"
#include "bus/ZLVBusModus.h"
#include "platform/net/NetworkInterfaces.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The tooltip of the status line. The status texts are fixed and say little
// ("ZLV-Bus aus!" alone does not tell a wrong server from a missing one); the
// tooltip says what the clock is doing beside them, in three lines:
//
//     mode UDP: searching on enp3s0, wlan0
//     configuration: /home/op/Quelt.ini
//     velmora 1.0.0
//
// The first line follows the link: before the first attempt, searching (mode
// UDP), connecting, connected, failed, closed, and stopped where a setting
// can never work. Nothing the clock does depends on it.
class StatusTooltip {
public:
    // Called with the whole text each time it changes.
    std::function<void(const std::string& text)> OnChange;

    // Which configuration was read, or that none was and why.
    void SetConfiguration(std::string line);

    // The link's state changed: the first line follows it.
    void Follow(const LinkState& state);

    std::string Text() const;

private:
    // What each state says; the state's own fields, as Follow() hands them.
    // Before the first attempt, with the settings in effect.
    void Idle(TZLVBusModus mode, const std::string& server, const std::string& port,
              const std::vector<std::string>& cards);
    // A probe left from `paths`, or along the route; or none could leave.
    void Searching(const std::vector<BroadcastPath>& paths, bool alongTheRoute);
    void ProbeNotSent(int error);
    // `foundOn`: the card the discovery reply came in by; empty when the
    // server was configured.
    void Connecting(TZLVBusModus mode, const std::string& endpoint, const std::string& foundOn);
    // `peer`: the address that answered, where the server is a name.
    // `serverBefore`: the server connected to before, where that was another.
    void Connected(TZLVBusModus mode, const std::string& endpoint, const std::string& peer,
                   const std::string& foundOn, const std::string& serverBefore = {});
    // `nameServerSilentFor`: the name server has not answered for so long.
    void Failed(TZLVBusModus mode, const std::string& endpoint, int error,
                std::chrono::seconds nameServerSilentFor = {});
    // The session ended; only a connection that was up changes the text, so
    // that a failed attempt keeps its number.
    void Closed(TZLVBusModus mode, int error);
    // The retry stopped: `why` is the error's text, as its box shows it.
    void Stopped(TZLVBusModus mode, const std::string& why);

    void SetState(TZLVBusModus mode, std::string state);

    std::string configuration_;
    std::string state_;
    std::string endpoint_; // of the connection that is up; empty: none
};
