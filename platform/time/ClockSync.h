// SPDX-License-Identifier: MIT
#pragma once

// What the kernel says of the system clock: its maximum error, which a time
// service keeps small while it disciplines the clock and which grows by
// itself while nothing does.
struct ClockSyncReading {
    bool read = false;       // the kernel answered
    long maxErrorMicros = 0; // valid when read
};

ClockSyncReading ReadClockSync();

// Synchronised as the system's own tools judge it: a maximum error below
// 16 s. The STA_UNSYNC status bit is not looked at: some time services leave
// it set on purpose, to keep the kernel from writing the hardware clock.
bool IsSynchronised(const ClockSyncReading& reading);
