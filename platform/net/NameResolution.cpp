// SPDX-License-Identifier: MIT
#include "platform/net/NameResolution.h"

#include "platform/net/HostLookup.h"
#include "platform/net/SocketErrors.h"

#include <utility>

// Turns a host name into addresses for one waiting caller, racing a background lookup against a
// patience timer. Whichever comes first answers through Deliver, which stops the timer and clears
// the callback, so the other finds no one waiting. A lookup that loses keeps running: the next
// Resolve for the same name joins it, or takes its answer if that came within kUnclaimedFor.
NameResolution::NameResolution() {
    patience_.setSingleShot(true);
    QObject::connect(&patience_, &QTimer::timeout, &context_, [this] { OnPatienceOver(); });
}

NameResolution::~NameResolution() = default;

void NameResolution::Resolve(const std::string& name, std::chrono::milliseconds patience,
                             Done done) {
    done_ = std::move(done);
    const auto now = std::chrono::steady_clock::now();
    if (unclaimed_ && unclaimed_->name == name && now - unclaimed_->at < kUnclaimedFor) {
        // Answered moments ago: taken at once, from the message loop, as
        // every answer is.
        const Answer answer{std::move(unclaimed_->addresses), 0, Source::NameServer, 0, {}};
        unclaimed_.reset();
        QTimer::singleShot(0, &context_, [this, answer] {
            if (done_)
                Deliver(answer);
        });
        return;
    }
    unclaimed_.reset();
    // Replacing lookup_ destroys a lookup for another name, so its late answer never reaches
    // OnLookedUp.
    if (!lookup_ || lookupName_ != name) {
        lookupName_ = name;
        lookupStarted_ = now;
        lookup_ = std::make_unique<HostLookup>(
            name, [this, name](const HostLookupResult& result) { OnLookedUp(name, result); });
    }
    // With zero patience no timer starts, and done waits for the lookup however long it takes.
    if (patience.count() > 0)
        patience_.start(patience);
}

void NameResolution::Cancel() {
    done_ = nullptr;
    patience_.stop();
}

bool NameResolution::HasLastAnswer(const std::string& name) const {
    return !lastAddresses_.empty() && lastName_ == name;
}

// Both references survive lookup_.reset(): HostLookup::OnFinished keeps the callback that captured
// name, and a copy of the result, in locals.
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
    if (!done_) {
        if (result.error == 0)
            unclaimed_ = Unclaimed{name, result.addresses, std::chrono::steady_clock::now()};
        return;
    }
    if (result.error == 0)
        Deliver({result.addresses, 0, Source::NameServer, 0, {}});
    else if (result.error == WSATRY_AGAIN && HasLastAnswer(name))
        Deliver({lastAddresses_, 0, Source::LastAnswer, result.error, {}});
    else
        Deliver({{}, result.error, Source::NameServer, 0, {}});
}

void NameResolution::OnPatienceOver() {
    if (!done_)
        return;
    if (HasLastAnswer(lookupName_))
        Deliver({lastAddresses_, 0, Source::LastAnswer, 0, SilentFor()});
    else
        Deliver({{}, WSATRY_AGAIN, Source::NameServer, 0, SilentFor()});
}

// Counts from the lookup's start, not the attempt's: an attempt with 2 s patience that joins a
// lookup 3 s old reports about 5 s.
std::chrono::milliseconds NameResolution::SilentFor() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 lookupStarted_);
}

void NameResolution::Deliver(const Answer& answer) {
    patience_.stop();
    // Emptied before the call, since done may call Resolve again or destroy this object; no member
    // is touched afterwards.
    const Done done = std::exchange(done_, nullptr);
    done(answer);
}
