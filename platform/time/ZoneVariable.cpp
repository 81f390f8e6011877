// SPDX-License-Identifier: MIT
#include "platform/time/ZoneVariable.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr const char* kZoneDirectory = "/usr/share/zoneinfo";

// The file the C library would read for TZ's value, as it finds it.
std::string ZoneFileNamed(const std::string& value) {
    // ":Europe/Berlin" and "Europe/Berlin" both give "/usr/share/zoneinfo/Europe/Berlin" when
    // TZDIR is unset or empty; an absolute path is returned as it stands.
    const std::string name = !value.empty() && value[0] == ':' ? value.substr(1) : value;
    if (name.empty() || name[0] == '/')
        return name;
    const char* directory = std::getenv("TZDIR");
    return std::string(directory != nullptr && *directory != '\0' ? directory : kZoneDirectory) +
           "/" + name;
}

const char* Kind(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

} // namespace

std::optional<IgnoredZoneVariable> DropZoneVariableNamingNoFile() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr)
        return std::nullopt;
    // Copied before unsetenv(), after which the pointer from getenv() must not be relied on.
    const std::string value = tz;
    const std::string file = ZoneFileNamed(value);
    struct stat status {};
    // stat() follows links, so a link to a regular file passes. A rule such as "UTC0" normally
    // matches no file below the directory: stat() fails and TZ stays as it is.
    if (file.empty() || stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return std::nullopt;
    unsetenv("TZ");
    return IgnoredZoneVariable{value, file, Kind(status.st_mode)};
}
