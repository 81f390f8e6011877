// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/BusServer.h"
#include "tests/support/SecondHost.h"
#include "tests/support/ZNResponder.h"
#include "tools/monitor/Monitor.h"

#include <QString>
#include <QtGlobal>
#include <memory>

// The server side on the far host of a SecondHost. Each is made or listens
// inside that host, on every address there, so that the clock reaches it
// only across the pair; each returns an empty text, or what went wrong.

// The bus server, at a port the system chooses.
QString ServeOnFarHost(SecondHost& host, BusServer& server);

// The monitor as the bus server, at a port the system chooses, where a test
// judges how late the telegrams arrive.
QString ServeOnFarHost(SecondHost& host, std::unique_ptr<Monitor>& monitor);

// The discovery responder, answering every probe with busPort; with 0 it
// only listens.
QString AnswerOnFarHost(SecondHost& host, std::unique_ptr<ZNResponder>& responder, quint16 busPort);

// A host on a network of its own (SecondHost), holding a discovery responder
// that names its bus server, or one that only listens.
struct ZNHost {
    std::unique_ptr<SecondHost> host;
    std::unique_ptr<ZNResponder> responder;
    std::unique_ptr<BusServer> server;

    // Returns an empty text, or what went wrong.
    QString Create(const SecondHost::Network& network, bool answers);
};
