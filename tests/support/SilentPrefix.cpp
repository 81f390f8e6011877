// SPDX-License-Identifier: MIT
#include "tests/support/SilentPrefix.h"

#include "tests/support/OwnNetwork.h"

#include <QStringList>

namespace {

// The pair to the host that drops everything; its IPv4 side is unused.
const SecondHost::Network kPair{"velmora8", "velmora9", "10.79.0", false};

// The pair's own IPv6 addresses, without duplicate detection, which would
// hold them back for a second.
const QString kHere = "fd77::1";
const QString kThere = "fd77::2";
const QString kPrefix = "fd00:dead::/64";

} // namespace

SilentPrefix::SilentPrefix() : router_(kPair) {}

QString SilentPrefix::Create() {
    if (QString error = router_.Create(); !error.isEmpty())
        return error;
    const QString& here = kPair.here;
    const QString& there = kPair.there;
    if (QString error = RunIp({"-6", "addr", "add", kHere + "/64", "dev", here, "nodad"});
        !error.isEmpty())
        return error;
    if (QString error =
            router_.RunIpThere({"-6", "addr", "add", kThere + "/64", "dev", there, "nodad"});
        !error.isEmpty())
        return error;
    // With a route back it drops what is not its own quietly; without one it
    // would answer that it has no route.
    if (QString error =
            router_.RunIpThere({"-6", "route", "add", "default", "via", kHere, "dev", there});
        !error.isEmpty())
        return error;
    return RunIp({"-6", "route", "add", kPrefix, "via", kThere, "dev", here});
}
