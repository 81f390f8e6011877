// SPDX-License-Identifier: MIT
#include "app/StatusTooltip.h"

#include "platform/Text.h"
#include "platform/net/SocketErrors.h"

#include <algorithm>

namespace {

constexpr const char* kVersion = "velmora " VELMORA_VERSION;
// In mode UDP the next step after a loss is the next probe, not a connect.
constexpr const char* kWiederholung = "; trying again every second";
constexpr const char* kSucheWieder = "; searching again every second";

const char* Again(TZLVBusModus mode) {
    return mode == zmUdp ? kSucheWieder : kWiederholung;
}

std::string FoundOn(const std::string& card) {
    return card.empty() ? std::string() : ", which answered on " + card;
}

// The cards, each once, in the order the probe left by them: a card with
// two addresses is two paths.
std::string Cards(const std::vector<BroadcastPath>& paths) {
    std::vector<std::string> names;
    for (const BroadcastPath& path : paths) {
        if (std::find(names.begin(), names.end(), path.name) == names.end())
            names.push_back(path.name);
    }
    return Joined(names);
}

} // namespace

void StatusTooltip::SetConfiguration(std::string line) {
    configuration_ = std::move(line);
    if (OnChange)
        OnChange(Text());
}

void StatusTooltip::Follow(const LinkState& state) {
    const int error = state.error ? state.error->number : 0;
    switch (state.phase) {
    case LinkState::Phase::Idle:
        Idle(state.mode, state.server, state.port, state.cards);
        break;
    case LinkState::Phase::Searching:
        if (state.error)
            ProbeNotSent(error);
        else
            Searching(state.paths, state.alongTheRoute);
        break;
    case LinkState::Phase::Connecting:
        Connecting(state.mode, state.Endpoint(), state.foundOn);
        break;
    case LinkState::Phase::Connected:
        Connected(state.mode, state.Endpoint(), state.byName ? state.peer.Text() : "",
                  state.foundOn, state.serverBefore);
        break;
    case LinkState::Phase::Failed:
        Failed(state.mode, state.Endpoint(), error,
               std::chrono::duration_cast<std::chrono::seconds>(state.nameServerSilentFor));
        break;
    case LinkState::Phase::Closed:
        Closed(state.mode, error);
        break;
    case LinkState::Phase::Stopped:
        Stopped(state.mode, state.error ? state.error->text : std::string());
        break;
    }
}

void StatusTooltip::Idle(TZLVBusModus mode, const std::string& server, const std::string& port,
                         const std::vector<std::string>& cards) {
    if (Trim(server).empty())
        SetState(mode, "SERVER empty: the clock connects to nothing");
    else if (mode == zmUdp && cards.empty())
        SetState(mode, "the server is found by a probe");
    else if (mode == zmUdp)
        SetState(mode, "the server is found by a probe on " + Joined(cards));
    else
        SetState(mode, "server " + EndpointText(server, port));
}

void StatusTooltip::Searching(const std::vector<BroadcastPath>& paths, bool alongTheRoute) {
    SetState(zmUdp, alongTheRoute ? "searching along the route to 255.255.255.255"
                                  : "searching on " + Cards(paths));
}

void StatusTooltip::ProbeNotSent(int error) {
    SetState(zmUdp, "searching, but no probe can leave: " + ErrorText(error));
}

void StatusTooltip::Connecting(TZLVBusModus mode, const std::string& endpoint,
                               const std::string& foundOn) {
    SetState(mode, "connecting to " + endpoint + FoundOn(foundOn));
}

void StatusTooltip::Connected(TZLVBusModus mode, const std::string& endpoint,
                              const std::string& peer, const std::string& foundOn,
                              const std::string& serverBefore) {
    endpoint_ = endpoint;
    SetState(mode,
             "connected to " + endpoint + (peer.empty() ? "" : " (" + peer + ")") +
                 FoundOn(foundOn) +
                 (serverBefore.empty() ? "" : "; another server than before, " + serverBefore));
}

void StatusTooltip::Failed(TZLVBusModus mode, const std::string& endpoint, int error,
                           std::chrono::seconds nameServerSilentFor) {
    endpoint_.clear();
    const std::string silent = nameServerSilentFor.count() > 0
                                   ? "; the name server has not answered for " +
                                         std::to_string(nameServerSilentFor.count()) + " s"
                                   : std::string();
    SetState(mode, "the attempt to " + endpoint + " failed with " + ErrorText(error) + silent +
                       Again(mode));
}

void StatusTooltip::Closed(TZLVBusModus mode, int error) {
    if (endpoint_.empty())
        return;
    const std::string how =
        error == 0 ? " was closed by the server" : " was lost: " + ErrorText(error);
    SetState(mode, "the connection to " + endpoint_ + how + Again(mode));
    endpoint_.clear();
}

void StatusTooltip::Stopped(TZLVBusModus mode, const std::string& why) {
    endpoint_.clear();
    SetState(mode, "stopped: " + why + "; not tried again until the clock is started again");
}

std::string StatusTooltip::Text() const {
    return state_ + "\n" + configuration_ + "\n" + kVersion;
}

void StatusTooltip::SetState(TZLVBusModus mode, std::string state) {
    std::string text = std::string("mode ") + kZLVBusModusWorte[mode] + ": " + std::move(state);
    if (text == state_)
        return;
    state_ = std::move(text);
    if (OnChange)
        OnChange(Text());
}
