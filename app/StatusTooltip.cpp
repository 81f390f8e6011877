// SPDX-License-Identifier: MIT
#include "app/StatusTooltip.h"

#include "platform/Text.h"
#include "platform/net/SocketErrors.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>

namespace {

// Turns each state of the link into the first line of the tooltip. Follow() picks a method by the
// state's phase, that method words the state from the fields it is handed, and SetState() puts the
// mode in front, keeps the line and reports the whole text through OnChange if the line differs.
// endpoint_ carries over from one state to the next: Connected() fills it, and a failure, a close
// or a stop empties it, so that a close is told only of a connection that was up.
constexpr const char* kVersion = "velmora " VELMORA_VERSION;

// The tooltip speaks the desktop's language where a translation is loaded
// (app/Translation.h); English otherwise. Texts of the system (the numbers'
// descriptions, addresses, names) go in as they are.
std::string Std(const QString& text) {
    return text.toStdString();
}

// Both directions go through UTF-8, so a name with an umlaut comes out of Std() as it went into
// Q().
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// In mode UDP the next step after a loss is the next probe, not a connect.
QString Again(TZLVBusModus mode) {
    // Begins with "; " because it is put straight behind a finished sentence.
    return mode == zmUdp
               ? QCoreApplication::translate("StatusTooltip", "; searching again every second")
               : QCoreApplication::translate("StatusTooltip", "; trying again every second");
}

// Empty for a configured server, so the callers can append the result without asking; otherwise it
// brings its own comma.
QString FoundOn(const std::string& card) {
    return card.empty() ? QString()
                        : QCoreApplication::translate("StatusTooltip", ", which answered on %1")
                              .arg(Q(card));
}

// The cards, each once, in the order the probe left by them: a card with
// two addresses is two paths.
std::string Cards(const std::vector<BroadcastPath>& paths) {
    std::vector<std::string> names;
    for (const BroadcastPath& path : paths) {
        // A linear search keeps the order of the paths, which a sorted set would lose: paths on
        // wlan0, eth0, wlan0 give wlan0, eth0.
        if (std::find(names.begin(), names.end(), path.name) == names.end())
            names.push_back(path.name);
    }
    return Joined(names);
}

} // namespace

// Calls OnChange even when the line is the same as before, unlike SetState(). Until the first
// state has been followed, the text handed on has an empty first line.
void StatusTooltip::SetConfiguration(std::string line) {
    configuration_ = std::move(line);
    if (OnChange)
        OnChange(Text());
}

void StatusTooltip::Follow(const LinkState& state) {
    // 0 stands for "no error"; Closed() takes it to mean that the server ended the connection.
    const int error = state.error ? state.error->number : 0;
    switch (state.phase) {
    case LinkState::Phase::Idle:
        Idle(state.mode, state.server, state.port, state.cards);
        break;
    case LinkState::Phase::Searching:
        // An error while searching means that the probe did not leave, so the paths are not named.
        if (state.error)
            ProbeNotSent(error);
        else
            Searching(state.paths, state.alongTheRoute);
        break;
    case LinkState::Phase::Connecting:
        Connecting(state.mode, state.Endpoint(), state.foundOn);
        break;
    case LinkState::Phase::Connected:
        // The peer's address is passed on only where the server was given by name; for a numeric
        // address it would repeat the endpoint.
        Connected(state.mode, state.Endpoint(), state.byName ? state.peer.Text() : "",
                  state.foundOn, state.serverBefore);
        break;
    case LinkState::Phase::Failed:
        // The cast cuts off fractions: a silence of 900 ms becomes 0 s, and Failed() then leaves
        // the name server out.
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
    // Asked before the mode, so an empty or blank SERVER gives this text in mode UDP too, where
    // the later branches would promise a probe.
    if (Trim(server).empty())
        SetState(mode, Std(QCoreApplication::translate(
                           "StatusTooltip", "SERVER empty: the clock connects to nothing")));
    else if (mode == zmUdp && cards.empty())
        SetState(mode, Std(QCoreApplication::translate("StatusTooltip",
                                                       "the server is found by a probe")));
    else if (mode == zmUdp)
        SetState(mode, Std(QCoreApplication::translate("StatusTooltip",
                                                       "the server is found by a probe on %1")
                               .arg(Q(Joined(cards)))));
    else
        SetState(mode, Std(QCoreApplication::translate("StatusTooltip", "server %1")
                               .arg(Q(EndpointText(server, port)))));
}

void StatusTooltip::Searching(const std::vector<BroadcastPath>& paths, bool alongTheRoute) {
    SetState(zmUdp, Std(alongTheRoute
                            ? QCoreApplication::translate(
                                  "StatusTooltip", "searching along the route to 255.255.255.255")
                            : QCoreApplication::translate("StatusTooltip", "searching on %1")
                                  .arg(Q(Cards(paths)))));
}

void StatusTooltip::ProbeNotSent(int error) {
    SetState(zmUdp, Std(QCoreApplication::translate("StatusTooltip",
                                                    "searching, but no probe can leave: %1")
                            .arg(Q(ErrorText(error)))));
}

void StatusTooltip::Connecting(TZLVBusModus mode, const std::string& endpoint,
                               const std::string& foundOn) {
    SetState(mode,
             Std(QCoreApplication::translate("StatusTooltip", "connecting to %1").arg(Q(endpoint)) +
                 FoundOn(foundOn)));
}

void StatusTooltip::Connected(TZLVBusModus mode, const std::string& endpoint,
                              const std::string& peer, const std::string& foundOn,
                              const std::string& serverBefore) {
    // Kept for Closed(), which gets only the mode and the error and could not name the server
    // otherwise.
    endpoint_ = endpoint;
    SetState(mode,
             Std(QCoreApplication::translate("StatusTooltip", "connected to %1").arg(Q(endpoint)) +
                 (peer.empty() ? QString() : " (" + Q(peer) + ")") + FoundOn(foundOn) +
                 (serverBefore.empty() ? QString()
                                       : QCoreApplication::translate(
                                             "StatusTooltip", "; another server than before, %1")
                                             .arg(Q(serverBefore)))));
}

void StatusTooltip::Failed(TZLVBusModus mode, const std::string& endpoint, int error,
                           std::chrono::seconds nameServerSilentFor) {
    // Forgets the connection, so that a Closed() after this failure returns early and the error
    // number stays in the tooltip.
    endpoint_.clear();
    const QString silent = nameServerSilentFor.count() > 0
                               ? QCoreApplication::translate(
                                     "StatusTooltip", "; the name server has not answered for %1 s")
                                     .arg(static_cast<qlonglong>(nameServerSilentFor.count()))
                               : QString();
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a "%2" inside the endpoint (an IPv6 scope, say) would be taken for the second
    // place.
    SetState(mode,
             Std(QCoreApplication::translate("StatusTooltip", "the attempt to %1 failed with %2")
                     .arg(Q(endpoint), Q(ErrorText(error))) +
                 silent + Again(mode)));
}

void StatusTooltip::Closed(TZLVBusModus mode, int error) {
    // Also makes a second close in a row do nothing, since the first one empties endpoint_.
    if (endpoint_.empty())
        return;
    const QString how =
        error == 0
            ? QCoreApplication::translate("StatusTooltip",
                                          "the connection to %1 was closed by the server")
                  .arg(Q(endpoint_))
            : QCoreApplication::translate("StatusTooltip", "the connection to %1 was lost: %2")
                  .arg(Q(endpoint_), Q(ErrorText(error)));
    SetState(mode, Std(how + Again(mode)));
    // Only now, because the sentence above is built from it.
    endpoint_.clear();
}

void StatusTooltip::Stopped(TZLVBusModus mode, const std::string& why) {
    // Without this, a close reported after the stop would replace the reason with a promise to try
    // again.
    endpoint_.clear();
    SetState(mode, Std(QCoreApplication::translate(
                           "StatusTooltip",
                           "stopped: %1; not tried again until the clock is started again")
                           .arg(Q(why))));
}

// Three lines in fixed order; a part not set yet leaves its line empty, so the version stays on
// the third.
std::string StatusTooltip::Text() const {
    return state_ + "\n" + configuration_ + "\n" + kVersion;
}

void StatusTooltip::SetState(TZLVBusModus mode, std::string state) {
    // The mode indexes the table of words directly, so the enum's values and the table's order
    // must match. The state goes in by the same arg() call as the mode, so that a percent sign in
    // it is not taken for a place.
    std::string text = Std(QCoreApplication::translate("StatusTooltip", "mode %1: %2")
                               .arg(QString::fromLatin1(kZLVBusModusWorte[mode]), Q(state)));
    // The comparison includes the mode, so the same words under another mode count as a change. A
    // state that repeats, such as a failed attempt with the same number each second, does not call
    // OnChange again.
    if (text == state_)
        return;
    state_ = std::move(text);
    if (OnChange)
        OnChange(Text());
}
