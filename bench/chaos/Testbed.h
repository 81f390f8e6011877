// SPDX-License-Identifier: MIT
#pragma once

#include "bench/chaos/CampaignResponder.h"
#include "bench/chaos/CampaignServer.h"
#include "bench/chaos/Faults.h"
#include "tests/support/NameServer.h"
#include "tests/support/SecondHost.h"

#include <QString>
#include <QTemporaryDir>

// The two hosts of the campaign and what runs on the second: the bus server,
// the discovery responders and the name server that knows the server's name.
// The clock's host is the calling thread's network namespace; it looks names
// up through the second host only. A third host, on a network of its own
// with nothing on it that answers, is the second network the clock's host
// may join; its card there is down until a fault brings it up.
class Testbed {
public:
    static constexpr const char* kServerName = "zlvbus.campaign.test";
    static constexpr quint16 kServerPort = 50099;
    static constexpr quint16 kDeadPort = 50098;
    // The second responder's address, on the server's host.
    static constexpr const char* kSecondAddress = "10.77.0.3";

    // Returns an empty text, or what went wrong.
    QString Create();
    QString Begin(FaultKind kind);
    QString End(FaultKind kind);

    CampaignServer server;

private:
    QString ChangeOwnAddress();
    QString RestoreOwnAddress();

    QTemporaryDir files_;
    SecondHost host_;
    SecondHost otherNetwork_{{"velmora2", "velmora3", "10.78.0", false}};
    QString ownAddress_ = SecondHost::kHereAddress; // the clock's, now
    CampaignResponder responder_;
    NameServer names_;
    int nameServerFailures_ = 0;
};
