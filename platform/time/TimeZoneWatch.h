// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "platform/time/ZoneFile.h"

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
// A zone file that is missing or no zone file is not read: the library
// would take UTC for it without a word, and a clock that jumps to UTC
// because a file was damaged tells the wrong time to everyone. The zone
// known last stays in force, and Check() says why, once for each fault,
// until a zone file is there again.
//
// TZ set in the environment names the zone, as in every C program, and
// /etc/localtime is then not followed.
// What Check() found when the zone file is another than before.
struct ZoneChange {
    std::string zone;                   // the zone in force now, described
    std::optional<ZoneFileFault> fault; // set when the file gives no zone: `zone` is kept
};

class TimeZoneWatch {
public:
    static constexpr const char* kZoneFile = "/etc/localtime";

    TimeZoneWatch();
    TimeZoneWatch(const TimeZoneWatch&) = delete;
    TimeZoneWatch& operator=(const TimeZoneWatch&) = delete;

    // Whether the zone is taken from TZ, and so not followed.
    bool FromEnvironment() const { return fromEnvironment_; }
    // The zone file as the last look found it: nothing while it is a zone
    // file (or the zone comes from TZ).
    const std::optional<ZoneFileFault>& Fault() const { return fault_; }
    // The zone now in force, when the zone file changed since the last look:
    // the library has read it again, or it could not be read and the zone
    // before is kept (then with the fault, told once). Nothing when it is
    // the same.
    std::optional<ZoneChange> Check();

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
    std::optional<ZoneFileFault> fault_;
    std::string zone_; // described when the library last read it
    UniqueFd watch_;   // inotify
    UniqueFd mounts_;  // the mount table, marked by the kernel on a change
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
