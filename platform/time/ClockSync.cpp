// SPDX-License-Identifier: MIT
#include "platform/time/ClockSync.h"

#include <sys/timex.h>

namespace {

// The kernel's largest maximum error, which it reports while nothing
// synchronises the clock.
constexpr long kUnsynchronisedMicros = 16'000'000;

} // namespace

ClockSyncReading ReadClockSync() {
    timex reading{};
    if (adjtimex(&reading) < 0)
        return {};
    return {true, reading.maxerror};
}

bool IsSynchronised(const ClockSyncReading& reading) {
    return reading.read && reading.maxErrorMicros < kUnsynchronisedMicros;
}
