// SPDX-License-Identifier: MIT
#include "platform/net/TcpConnector.h"

#include "platform/net/AddressResolution.h"
#include "platform/net/RaceOrder.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketException.h"

#include <algorithm>
#include <utility>

namespace {

// What the name server answers may change: a name appears once the network or
// the name server is up, a typing mistake is mended. Such an answer fails the
// attempt, and the next attempt asks again.
bool IsNameServerAnswer(int code) {
    return code == WSAHOST_NOT_FOUND || code == WSATRY_AGAIN || code == WSANO_DATA;
}

} // namespace

TcpConnector::TcpConnector(Handlers handlers) : handlers_(std::move(handlers)) {}

void TcpConnector::Forget() {
    race_.Forget();
    toName_ = false;
}

void TcpConnector::Start(const SocketAddress& address) {
    Cancel();
    Forget();
    stage_ = Stage::Handshake;
    try {
        race_.Start({address});
    } catch (const ESocketException&) {
        stage_ = Stage::Idle;
        throw;
    }
}

void TcpConnector::StartLookup(const std::string& name, std::uint16_t port) {
    Cancel();
    Forget();
    toName_ = true;
    name_ = name;
    stage_ = Stage::Lookup;
    resolution_.Resolve(name, timeLimit_, [this, port](const NameResolution::Answer& answer) {
        OnLookedUp(port, answer);
    });
}

void TcpConnector::Cancel() {
    stage_ = Stage::Idle;
    resolution_.Cancel();
    race_.Cancel();
}

void TcpConnector::OnLookedUp(std::uint16_t port, const NameResolution::Answer& answer) {
    if (stage_ != Stage::Lookup)
        return;
    nameAnswer_ = answer;
    // Not now, or not yet: the name may appear as the network or its name
    // server comes up, so the attempt fails and is tried again.
    if (IsNameServerAnswer(answer.error))
        return End(answer.error);
    if (answer.error != 0)
        return End("connect: " + HostLookupErrorText(name_, answer.error));
    std::vector<SocketAddress> addresses = RaceOrder(answer.addresses, lastFamily_);
    for (SocketAddress& address : addresses)
        address.SetPort(port);
    if (beginWith_) {
        const auto first = std::find(addresses.begin(), addresses.end(), *beginWith_);
        if (first != addresses.end())
            std::rotate(addresses.begin(), first, addresses.end());
    }
    lastRace_ = addresses;
    stage_ = Stage::Handshake;
    try {
        race_.Start(std::move(addresses));
    } catch (const ESocketException& e) {
        End(std::string(e.what()));
    }
}

void TcpConnector::OnRaceOutcome(int code) {
    if (code == 0)
        lastFamily_ = race_.Peer().Family();
    if (toName_) {
        const std::size_t started = race_.Started().size();
        if (code == 0)
            beginWith_ = race_.Peer();
        else if (started < lastRace_.size())
            beginWith_ = lastRace_[started];
        else
            beginWith_.reset();
    }
    End(code);
}

void TcpConnector::End(int code) {
    stage_ = Stage::Idle;
    handlers_.outcome(code);
}

void TcpConnector::End(const std::string& text) {
    Cancel();
    handlers_.failed(text);
}
