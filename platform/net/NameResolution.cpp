// SPDX-License-Identifier: MIT
#include "platform/net/NameResolution.h"

#include "platform/net/HostLookup.h"
#include "platform/net/SocketErrors.h"

#include <utility>

// Serves one waiting attempt at a time from a lookup that may outlive it. Resolve() stores the
// callback and joins the lookup under way when the name is the same, else replaces it. The
// lookup's result and the patience timer then race. Whichever comes first empties done_ through
// Deliver(), and the later one finds no callback and delivers nothing.
NameResolution::NameResolution() {
    patience_.setSingleShot(true);
    QObject::connect(&patience_, &QTimer::timeout, &context_, [this] { OnPatienceOver(); });
}

NameResolution::~NameResolution() = default;

void NameResolution::Resolve(const std::string& name, std::chrono::milliseconds patience,
                             Done done) {
    done_ = std::move(done);
    if (!lookup_ || lookupName_ != name) {
        lookupName_ = name;
        lookup_ = std::make_unique<HostLookup>(
            name, [this, name](const HostLookupResult& result) { OnLookedUp(name, result); });
    }
    // Without an earlier answer there is nothing to serve when the patience ends, so the attempt
    // waits for the lookup itself.
    if (HasLastAnswer(name) && patience.count() > 0)
        patience_.start(patience);
}

void NameResolution::Cancel() {
    done_ = nullptr;
    patience_.stop();
}

bool NameResolution::HasLastAnswer(const std::string& name) const {
    return !lastAddresses_.empty() && lastName_ == name;
}

// `name` and `result` stay valid after the reset below, because HostLookup::OnFinished holds the
// callback and the result in locals.
void NameResolution::OnLookedUp(const std::string& name, const HostLookupResult& result) {
    // Called by the lookup itself, which may go now.
    lookup_.reset();
    if (result.error == 0) {
        lastName_ = name;
        lastAddresses_ = result.addresses;
    } else if ((result.error == WSAHOST_NOT_FOUND || result.error == WSANO_DATA) &&
               lastName_ == name) {
        // The name server says the name is gone: nothing to serve for it.
        lastAddresses_.clear();
    }
    if (!done_)
        return;
    if (result.error == 0)
        Deliver({result.addresses, 0, Source::NameServer, 0});
    else if (result.error == WSATRY_AGAIN && HasLastAnswer(name))
        Deliver({lastAddresses_, 0, Source::LastAnswer, result.error});
    else
        Deliver({{}, result.error, Source::NameServer, 0});
}

void NameResolution::OnPatienceOver() {
    if (done_ && HasLastAnswer(lookupName_))
        Deliver({lastAddresses_, 0, Source::LastAnswer, 0});
}

void NameResolution::Deliver(const Answer& answer) {
    patience_.stop();
    // Emptied before the call, since the callback may start the next Resolve() or destroy this
    // object.
    const Done done = std::exchange(done_, nullptr);
    done(answer);
}
