// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// TZ may name a zone file: an absolute path (with or without the leading
// ':'), or a name below the zone directory (TZDIR, else
// /usr/share/zoneinfo). The C library opens and reads that file at its first
// use of the zone, so TZ naming a FIFO would hold the program there for
// good, before it could say anything, and a device or a directory gives no
// zone either.
struct IgnoredZoneVariable {
    std::string value; // TZ as it was set
    std::string file;  // the file it names
    std::string kind;  // what that is: "a FIFO", "a directory", ...
};

// When TZ names something that exists and is no regular file: unsets TZ, so
// that the machine's zone applies, and says what it named. Looks with
// stat() alone, which never waits on what it looks at. Nothing when TZ is
// unset, names no file, or names a regular file or nothing that exists
// (then it is a zone rule such as "UTC0", or the library's own fallback).
// To be called before anything reads the zone.
std::optional<IgnoredZoneVariable> DropZoneVariableNamingNoFile();
