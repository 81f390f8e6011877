// SPDX-License-Identifier: MIT
#pragma once

// The counters of the calling process's network namespace that matter to
// the discovery flood. Only the clock connects there, so its TCP connects
// are the clock's attempts.
struct Counters {
    long activeOpens = 0;   // TCP connects begun
    long datagramsRead = 0; // UDP datagrams a program has received
    long bufferDropped = 0; // UDP datagrams a full receive buffer refused
};

Counters ReadCounters();
Counters operator-(const Counters& a, const Counters& b);
