// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <QSocketNotifier>
#include <optional>
#include <string>
#include <sys/types.h>

// Follows the machine's time zone while the program runs. The C library
// reads the zone once and keeps it: localtime_r() never looks again, so a
// zone changed by a time-zone tool (or a laptop that moved) would show only
// after a restart. Check() looks at the zone file and, when it is another
// file or was rewritten, has the library read it again (tzset()).
//
// Check() costs nothing while nothing changed: the kernel tells of changes
// from the message loop. inotify watches the zone file itself (written in
// place), the directory that holds it (a new file or link renamed over it,
// as package upgrades and time-zone tools do) and the directory of the file
// it links to (tzdata upgraded); the mount table, which the kernel marks
// when it changes, tells of a file mounted over it, which inotify cannot
// see. Only after such a word does Check() look at the file (one stat())
// and make the watches again. Where inotify cannot be had, Check() looks at
// the file each time, as a stat() a second costs little.
//
// TZ set in the environment names the zone, as in every C program, and
// /etc/localtime is then not followed.
class TimeZoneWatch {
public:
    static constexpr const char* kZoneFile = "/etc/localtime";

    TimeZoneWatch();
    TimeZoneWatch(const TimeZoneWatch&) = delete;
    TimeZoneWatch& operator=(const TimeZoneWatch&) = delete;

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
    // (Re)makes the watches of the zone file, the file it links to and
    // their directories; false where inotify cannot be had.
    bool Watch();
    void OnWatchReadable();

    bool fromEnvironment_ = false;
    Identity zoneFile_;
    UniqueFd watch_;  // inotify
    UniqueFd mounts_; // the mount table, marked by the kernel on a change
    QSocketNotifier watchNotifier_{QSocketNotifier::Read};
    QSocketNotifier mountsNotifier_{QSocketNotifier::Exception};
    int zoneDirectory_ = -1; // watch descriptors of the two directories,
    int linkDirectory_ = -1; // whose other entries do not count
    std::string linkName_;   // the name the zone file links to, in its directory
    bool watched_ = false;
    bool mayHaveChanged_ = false;
};

// The zone the C library uses now, for the operator: its name where it can
// be told, its abbreviation and its offset from UTC at this moment, as
// "Asia/Tokyo (JST, UTC+09:00)".
std::string DescribeLocalTimeZone();

// "UTC+09:00", "UTC-03:30", "UTC+00:00".
std::string UtcOffsetText(long offsetSeconds);
