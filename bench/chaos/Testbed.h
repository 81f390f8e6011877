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
// up through the second host only. Between the two stands a switch, a
// namespace of its own with a bridge and no address, so that the server's
// side of the link can fail while the clock's card keeps its carrier; it is
// where frames are lost, too. A third host, on a network of its own with
// nothing on it that answers, is the second network the clock's host may
// join; its card there is down until a fault brings it up.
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

    // Frames the switch passed on while it lost some, and those it lost,
    // over every lossy time so far.
    struct Loss {
        qint64 frames = 0;
        qint64 lost = 0;
    };
    Loss LossSoFar() const { return loss_; }
    // How many link drops were seen, as they began and as they ended, to do
    // what they should to the clock's card: its carrier gone while its own
    // link was down, kept while the server's port was. A drop that did
    // otherwise fails its Begin() or End().
    int CarrierChecks() const { return carrierChecks_; }

    CampaignServer server;

private:
    QString ChangeOwnAddress();
    QString RestoreOwnAddress();
    QString CreateSwitch();
    QString SetPort(const QString& port, bool up);
    QString CheckCarriers(FaultKind kind, bool own, bool server);
    QString BeginLoss();
    QString EndLoss();

    QTemporaryDir files_;
    // The switch, joined to the clock's host by the clock's card; the
    // server's host is joined to the switch.
    SecondHost switch_{{"velmora0", "velmora5", "10.77.0", true}};
    SecondHost host_{{"velmora4", "velmora1", "10.77.0", false}};
    SecondHost otherNetwork_{{"velmora2", "velmora3", "10.78.0", false}};
    QString ownAddress_ = SecondHost::kHereAddress; // the clock's, now
    CampaignResponder responder_;
    NameServer names_;
    int nameServerFailures_ = 0;
    Loss loss_;
    int carrierChecks_ = 0;
};
