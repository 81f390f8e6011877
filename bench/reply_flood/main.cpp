// SPDX-License-Identifier: MIT
// 7. Discovery replies flood the clock. The clock runs as the program does,
// in mode UDP, on this side of a veth pair; the far host holds the ZN
// responder and the monitor as the bus server, and sends the flood.
//
//   a. While the real server answers every probe, replies forged as coming
//      from 10.77.0.9, an address on the link that nobody holds, arrive
//      50 a second from the clock's first probe on, naming the real server's
//      port. How long from the start until the clock is with the real
//      server, does it stay there, and does it ever try the dead address?
//      Then the server ends and listens again at once: the clock searches
//      anew with the forgery going on, and how long until it is back?
//   b. No server answers; for 10 s one sender pushes replies as fast as it
//      can from the far host's own address, on the probe's subnet, naming a
//      port where nothing listens there, so every attempt the clock makes is
//      refused at once and it goes on searching. How many attempts, how much
//      processor time, how many datagrams were read of those sent?
//   c. The same flood for 10 s while the clock is connected to the real
//      server: processor time, how late the telegrams are, whether the
//      connection stays and that no attempt is made.
//
// Attempts are counted by the kernel: the TCP active opens of this network
// namespace, where only the clock connects. Datagrams read are its UDP
// datagrams received by a program (counted as they are read), dropped ones
// those the clock's full socket buffer refused.
//
// The bench fails (exit status 1) when a count misses its mark: too many
// attempts, an attempt or a lost connection while connected, no telegram
// during the flood, the clock ended. A time or a share of the processor
// beyond its mark is printed as such, never a failure.
//
// Usage: bench_reply_flood [seconds]   (default 10, the length of b and c)

#include "bench/BenchSupport.h"
#include "bench/reply_flood/FarSide.h"
#include "bench/reply_flood/Scenarios.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QApplication qtApplication(argc, argv);
    // The clock broadcasts and the second host takes the default route: only
    // where nothing can leave the machine.
    if (!BeginInPrivateNetwork("bench_reply_flood", "make bench"))
        return 1;
    FarSide far;
    if (!Succeeded("bench_reply_flood", far.Create()))
        return 1;
    if (!RunForgeryBesideServer(far) || !RunForgerFirst(far) ||
        !RunFloodWhileSearching(far, floodSeconds) || !RunFloodWhileConnected(far, floodSeconds))
        return 1;
    const int missed = PrintTable(far.rows);
    std::printf("Attempts: the TCP connects the kernel counted in the clock's network namespace "
                "(toward %s: those the server did not accept).\n",
                kDeadAddress);
    if (missed > 0) {
        std::printf("verdict: FAILED: %d counts MISSED their mark\n", missed);
        return 1;
    }
    return 0;
}
