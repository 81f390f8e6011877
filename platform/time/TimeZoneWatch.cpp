// SPDX-License-Identifier: MIT
#include "platform/time/TimeZoneWatch.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kZoneDirectoryMark = "zoneinfo/";
constexpr const char* kZoneFileDirectory = "/etc";
constexpr const char* kZoneFileName = "localtime";
constexpr const char* kMountTable = "/proc/self/mountinfo";
// The file itself written, its times or links changed, or gone.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// An entry of a directory made, renamed in or out, or removed.
constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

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

TimeZoneWatch::TimeZoneWatch() : fromEnvironment_(std::getenv("TZ") != nullptr) {
    if (fromEnvironment_)
        return;
    QObject::connect(&watchNotifier_, &QSocketNotifier::activated, [this] { OnWatchReadable(); });
    QObject::connect(&mountsNotifier_, &QSocketNotifier::activated,
                     [this] { mayHaveChanged_ = true; });
    mounts_.reset(open(kMountTable, O_RDONLY | O_CLOEXEC));
    if (mounts_.valid()) {
        mountsNotifier_.setSocket(mounts_.get());
        mountsNotifier_.setEnabled(true);
    }
    // Watched before the look, so that no change falls between the two.
    watched_ = mounts_.valid() && Watch();
    zoneFile_ = Look();
    fault_ = CheckZoneFile(kZoneFile);
    zone_ = DescribeLocalTimeZone();
}

bool TimeZoneWatch::Watch() {
    watchNotifier_.setEnabled(false);
    zoneDirectory_ = linkDirectory_ = -1;
    linkName_.clear();
    watch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.valid())
        return false;
    zoneDirectory_ = inotify_add_watch(watch_.get(), kZoneFileDirectory, kDirectoryEvents);
    if (zoneDirectory_ < 0) {
        watch_.reset();
        return false;
    }
    // Followed through its links; missing for now is told by its directory.
    inotify_add_watch(watch_.get(), kZoneFile, kFileEvents);
    std::array<char, PATH_MAX> target{};
    if (realpath(kZoneFile, target.data()) != nullptr) {
        const std::string path(target.data());
        const auto slash = path.rfind('/');
        const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
        if (slash != std::string::npos && directory != kZoneFileDirectory) {
            linkName_ = path.substr(slash + 1);
            linkDirectory_ = inotify_add_watch(watch_.get(), directory.c_str(), kDirectoryEvents);
        }
    }
    watchNotifier_.setSocket(watch_.get());
    watchNotifier_.setEnabled(true);
    return true;
}

void TimeZoneWatch::OnWatchReadable() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = read(watch_.get(), buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const char* name = event->len > 0 ? event->name : "";
            // Of the directories only the entries that are the zone file
            // or what it links to count; /etc changes all day.
            if (event->wd == zoneDirectory_)
                mayHaveChanged_ = mayHaveChanged_ || std::strcmp(name, kZoneFileName) == 0;
            else if (event->wd == linkDirectory_)
                mayHaveChanged_ = mayHaveChanged_ || linkName_ == name;
            else
                mayHaveChanged_ = true;
            // The queue ran over: any of the lost ones may have been it.
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                mayHaveChanged_ = true;
        }
    }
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

std::optional<ZoneChange> TimeZoneWatch::Check() {
    if (fromEnvironment_ || (watched_ && !mayHaveChanged_))
        return std::nullopt;
    if (watched_) {
        mayHaveChanged_ = false;
        // What the zone file is, and links to, may be another file now.
        watched_ = Watch();
    }
    const Identity now = Look();
    if (now == zoneFile_)
        return std::nullopt;
    zoneFile_ = now;
    // Looked at before the library reads it, which would take UTC silently.
    std::optional<ZoneFileFault> fault = CheckZoneFile(kZoneFile);
    if (fault) {
        if (fault == fault_)
            return std::nullopt;
        fault_ = std::move(fault);
        return ZoneChange{zone_, fault_};
    }
    fault_.reset();
    tzset();
    zone_ = DescribeLocalTimeZone();
    return ZoneChange{zone_, std::nullopt};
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
