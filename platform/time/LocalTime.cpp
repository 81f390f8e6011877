// SPDX-License-Identifier: MIT
#include "platform/time/LocalTime.h"

#include <ctime>

TimeOfDay CurrentLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TimeOfDay t;
    t.hour = static_cast<std::uint16_t>(local.tm_hour);
    t.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second (60) is shown as the last second of its minute.
    t.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.millisecond = static_cast<std::uint16_t>(now.tv_nsec / 1'000'000);
    return t;
}
