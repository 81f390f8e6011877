// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// Moves the calling thread into a network namespace of its own, with the
// loopback interface up and a default route over it, as scripts/netns-run.sh
// sets up: the suite that calls it then shares its ports and broadcasts with
// no other suite that runs at the same time. Call it before the first socket
// is made. Returns an empty text, or what went wrong.
QString EnterOwnNetwork();

// Runs `ip` with the arguments in the calling thread's network namespace;
// returns an empty text, or its error output.
QString RunIp(const QStringList& arguments);
// The same for another of the network's tools (`nft` for a firewall rule).
QString RunNetworkTool(const QString& program, const QStringList& arguments);
