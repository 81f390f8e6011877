// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/BusServer.h"
#include "tests/support/FarServer.h"
#include "tests/support/SecondHost.h"

#include <QString>

// A bus server on a second host of the case's own (SecondHost), at a port
// the system chooses: for the cases that change the pair itself, so that no
// other case shares the host. Both go when the object does, the server first.
struct FarBusServer {
    SecondHost host;
    BusServer server;

    // Returns an empty text, or what went wrong.
    QString Create() {
        if (QString error = host.Create(); !error.isEmpty())
            return error;
        return ServeOnFarHost(host, server);
    }
};
