// SPDX-License-Identifier: MIT
// What following the machine's time zone costs the clock each second
// (TimeZoneWatch::Check) while the zone stays the same: nothing but a flag
// where the zone file is watched, one stat() of it where it cannot be,
// beside one reading of the local time, which the tick makes anyway.
//
// Usage: bench_zone_check [looks]   (default 200000)

#include "platform/time/LocalTime.h"
#include "platform/time/TimeZoneWatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Work> double NanosEach(long count, Work work) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
        work();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(count);
}

} // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    TimeZoneWatch watch;
    int changes = 0;
    const double check = NanosEach(count, [&] { changes += watch.Check() ? 1 : 0; });
    volatile int sink = 0;
    const double reading = NanosEach(count, [&] { sink = sink + CurrentLocalTime().second; });
    std::printf("zone check: %.0f ns each, once a second: %.4f %% of one core "
                "(%d changes seen; the zone %s)\n",
                check, check / 1e7, changes,
                watch.FromEnvironment() ? "from TZ, not looked at" : "file watched");
    std::printf("local time reading, for comparison: %.0f ns each\n", reading);
    return 0;
}
