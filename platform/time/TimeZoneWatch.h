// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// Follows the machine's time zone while the program runs. The C library
// reads the zone once and keeps it: localtime_r() never looks again, so a
// zone changed by a time-zone tool (or a laptop that moved) would show only
// after a restart. Check() looks at the zone file and, when it is another
// file or was rewritten, has the library read it again (tzset()).
//
// One stat() of the zone file per Check(), and nothing else while it stays
// the same. A watch through inotify would sleep in between, but it does not
// see a file mounted over the zone file, nor a change of the file that a
// symbolic link points to unless every directory on the way is watched too.
//
// TZ set in the environment names the zone, as in every C program, and
// /etc/localtime is then not followed.
class TimeZoneWatch {
public:
    static constexpr const char* kZoneFile = "/etc/localtime";

    TimeZoneWatch();

    // Whether the zone is taken from TZ, and so not followed.
    bool FromEnvironment() const { return fromEnvironment_; }
    // The zone now in force, when it changed since the last look: the
    // library has read it again. Nothing when it is the same.
    std::optional<std::string> Check();

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long modifiedSeconds = 0;
        long modifiedNanos = 0;
        bool exists = false;
        bool operator==(const Identity&) const = default;
    };
    static Identity Look();

    bool fromEnvironment_ = false;
    Identity zoneFile_;
};

// The zone the C library uses now, for the operator: its name where it can
// be told, its abbreviation and its offset from UTC at this moment, as
// "Asia/Tokyo (JST, UTC+09:00)".
std::string DescribeLocalTimeZone();

// "UTC+09:00", "UTC-03:30", "UTC+00:00".
std::string UtcOffsetText(long offsetSeconds);
