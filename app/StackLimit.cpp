// SPDX-License-Identifier: MIT
#include "app/StackLimit.h"

#include <algorithm>
#include <pthread.h>
#include <sys/resource.h>

namespace {

constexpr rlim_t kKiB = 1024;
// What the clock needs. Measured on a release build without sanitizers, on
// X11 and offscreen, in mode UDP and NEU: it crashes at start with 80 KiB
// and runs with 100 KiB, so its main thread uses between the two. The floor
// is ten times that, for an error box, a deeper path through Qt and another
// C library.
constexpr rlim_t kNeeded = 1024 * kKiB;
// The usual default, which the clock is raised toward.
constexpr rlim_t kWanted = 8192 * kKiB;

std::string TooLow(rlim_t limit) {
    return "velmora ends: the stack limit of " + std::to_string(limit / kKiB) +
           " KiB is below the " + std::to_string(kNeeded / kKiB) + " KiB the clock needs";
}

} // namespace

std::optional<std::string> RaiseStackLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kNeeded)
        return std::nullopt;
    const rlim_t raised =
        limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
    if (raised < kNeeded)
        return TooLow(limit.rlim_max);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = raised;
    if (setrlimit(RLIMIT_STACK, &limit) != 0)
        return TooLow(before);
    // Threads made later without a size of their own (the carrier reader's,
    // Qt's) get the raised size too, not the one read at the program's start.
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        if (pthread_attr_setstacksize(&threads, raised) == 0)
            pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
    return std::nullopt;
}
