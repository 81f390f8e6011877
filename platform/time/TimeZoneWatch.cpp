// SPDX-License-Identifier: MIT
#include "platform/time/TimeZoneWatch.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kZoneDirectoryMark = "zoneinfo/";

// The zone's name as the system states it: TZ, or the file the zone file
// links to below the zone directory. Empty when it says none.
std::string ZoneName() {
    // A leading colon is dropped, so ":Asia/Tokyo" gives "Asia/Tokyo". A TZ that is set but empty
    // gives an empty name, and the link is not consulted.
    if (const char* tz = std::getenv("TZ"); tz != nullptr)
        return *tz == ':' ? tz + 1 : tz;
    std::array<char, 256> target{};
    const ssize_t length = readlink(TimeZoneWatch::kZoneFile, target.data(), target.size() - 1);
    // readlink() writes no terminator, so the length bounds the text. It fails when the zone file
    // is a regular file or missing, and the zone then has no name.
    if (length <= 0)
        return {};
    const std::string link(target.data(), static_cast<std::size_t>(length));
    // "/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo"; a target without the mark is returned
    // whole.
    const auto mark = link.rfind(kZoneDirectoryMark);
    return mark == std::string::npos ? link
                                     : link.substr(mark + std::string(kZoneDirectoryMark).size());
}

} // namespace

// The first look is the baseline, so Check() reports only changes made after construction.
TimeZoneWatch::TimeZoneWatch() : fromEnvironment_(std::getenv("TZ") != nullptr) {
    if (!fromEnvironment_)
        zoneFile_ = Look();
}

// stat() follows symbolic links, so pointing the link at another zone changes the identity. A
// missing file compares as its own state: its removal and its return both count as changes.
TimeZoneWatch::Identity TimeZoneWatch::Look() {
    struct stat status {};
    if (stat(kZoneFile, &status) != 0)
        return {};
    return {status.st_dev,         status.st_ino,          status.st_size,
            status.st_mtim.tv_sec, status.st_mtim.tv_nsec, true};
}

std::optional<std::string> TimeZoneWatch::Check() {
    if (fromEnvironment_)
        return std::nullopt;
    const Identity now = Look();
    if (now == zoneFile_)
        return std::nullopt;
    zoneFile_ = now;
    // Must come before the description, which would otherwise still be worked out in the old zone.
    tzset();
    return DescribeLocalTimeZone();
}

std::string UtcOffsetText(long offsetSeconds) {
    const char sign = offsetSeconds < 0 ? '-' : '+';
    // Splitting the magnitude keeps the minus sign out of both fields: -12600 s is 210 minutes,
    // hence "UTC-03:30".
    const long minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "UTC%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return text.data();
}

std::string DescribeLocalTimeZone() {
    const std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const std::string state = std::string(local.tm_zone != nullptr ? local.tm_zone : "?") + ", " +
                              UtcOffsetText(local.tm_gmtoff);
    const std::string name = ZoneName();
    return name.empty() ? state : name + " (" + state + ")";
}
