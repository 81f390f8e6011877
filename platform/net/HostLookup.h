// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/AddressResolution.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

// Looks a host name up without blocking the GUI thread: the system's
// resolver runs on a thread of its own, which may take many seconds when a
// name server does not answer, and the result is handed back through the
// message loop. Destroying the object abandons the lookup: the thread runs
// to its end but reports to no one.
class HostLookup {
public:
    using Done = std::function<void(const HostLookupResult& result)>;

    // done runs on the GUI thread, once, unless the object is gone by then.
    HostLookup(const std::string& host, Done done);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

private:
    struct Shared;

    static void Signal(Shared& shared);
    void OnFinished();

    std::shared_ptr<Shared> shared_;
    Done done_;
    QObject context_;
    std::unique_ptr<QSocketNotifier> finished_;
};
