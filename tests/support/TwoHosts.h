// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/SecondHost.h"

#include <QString>
#include <memory>

// The network of a suite whose clock and bus server stand on two hosts: the
// suite's own network namespace, so that the pair and the routes its cases
// change reach no other suite that runs at the same time, and a second host
// joined to it (SecondHost), made once for the whole suite. The clock's host
// is the calling thread's namespace.
class TwoHosts {
public:
    // From initTestCase, before the first socket is made. Returns an empty
    // text, or what went wrong.
    QString Create();
    // From cleanupTestCase: the pair and the far host go.
    void Remove() { far_.reset(); }

    // The server's host.
    SecondHost& Far() { return *far_; }

private:
    std::unique_ptr<SecondHost> far_;
};
