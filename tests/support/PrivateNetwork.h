// SPDX-License-Identifier: MIT
#pragma once

// True when this process sees no network interface but loopback, as inside
// scripts/netns-run.sh. Suites that broadcast or look up names refuse to run
// anywhere else, so that no test traffic can leave the machine.
bool InPrivateNetwork();

#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                           \
        if (!InPrivateNetwork())                                                                   \
            QFAIL("this suite must run inside a private network namespace: "                       \
                  "use 'make test' or scripts/netns-run.sh");                                      \
    } while (false)
