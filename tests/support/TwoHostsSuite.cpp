// SPDX-License-Identifier: MIT
#include "tests/support/TwoHostsSuite.h"

#include "tests/support/PrivateNetwork.h"

#include <QtTest>

// Refuses to run outside a private namespace before touching any network, then keeps one pair of
// hosts until cleanup.
void TwoHostsSuite::initTestCase() {
    REQUIRE_PRIVATE_NETWORK();
    const QString created = hosts_.Create();
    QVERIFY2(created.isEmpty(), qPrintable(created));
}

void TwoHostsSuite::cleanupTestCase() {
    hosts_.Remove();
}
