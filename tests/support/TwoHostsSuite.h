// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/SecondHost.h"
#include "tests/support/TwoHosts.h"

#include <QObject>

// The start and end of a suite whose cases stand on two hosts (TwoHosts):
// the suite's own network and the far host are made once, before the first
// case, and go after the last. A suite derives from it and adds its cases.
class TwoHostsSuite : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

protected:
    // The server's host.
    SecondHost& Far() { return hosts_.Far(); }

private:
    TwoHosts hosts_;
};
