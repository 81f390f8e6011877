// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/SecondHost.h"

#include <QString>

// An IPv6 prefix whose addresses get no answer at all, as a unique local
// prefix does whose router still takes packets but has nothing behind it:
// the prefix is routed across a veth pair to a host that holds none of its
// addresses and forwards nothing, so it drops every packet without a word.
// A connect to such an address waits until its time limit, or the system's
// minutes without one. The pair and the host go when the object does.
class SilentPrefix {
public:
    static constexpr const char* kAddress = "fd00:dead::1";

    SilentPrefix();
    // From the namespace the connects are made in. Returns an empty text, or
    // what went wrong.
    QString Create();

private:
    SecondHost router_;
};
