// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// Whether a file can serve as the machine's zone file. The C library, told
// to read the zone again (tzset()), takes UTC without a word when the file
// is missing or no zone file: so the zone watch looks first, and where the
// file would give no zone it keeps the one it has and says why.
//
// A zone file is told from anything else by its header: the magic "TZif",
// a known version, and counts that a zone file can have (at least one local
// time type and one abbreviation character, the two indicator counts zero
// or as many as the types) whose first data block fits in the file. That is
// all that is read; the zone itself is the library's to parse.
struct ZoneFileFault {
    enum class Kind { Missing, NotAZoneFile, Unreadable };
    Kind kind = Kind::Missing;
    std::string file;   // the path looked at
    std::string target; // what it links to, when it is a link
    std::string error;  // Unreadable: the system's text for its errno
    bool operator==(const ZoneFileFault&) const = default;
};

// Nothing when `path` is a zone file that can be read. Opens it without
// waiting (a FIFO there would hold the library's read for good) and reads
// its header only.
std::optional<ZoneFileFault> CheckZoneFile(const char* path);

// For the operator: "/etc/localtime (a link to /usr/share/zoneinfo/Nowhere)
// is missing", "/etc/localtime is not a zone file", "/etc/localtime cannot
// be read (Too many levels of symbolic links)".
std::string ZoneFileFaultText(const ZoneFileFault& fault);
