// SPDX-License-Identifier: MIT
#include "platform/files/StringList.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void FailOpen(const std::string& fileName, EFOpenError::Cause cause,
                           const std::string& reason) {
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason, cause, reason);
}

// True when another open of the file holds a write lock on some part of it:
// a read lock over the whole file would conflict with exactly those. The
// probe sees both kinds of fcntl lock, the process-owned and the
// open-file-description ones. A write lock needs a descriptor open for
// writing, so only someone who may change the file can hold the clock off
// with it. A file system that cannot tell is taken as not locked.
bool HeldForWriting(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Why the open failed, and the text that says so. A shortage says nothing of
// the file: an open short of descriptors fails before it looks at the name.
// stat and access take no descriptor, so they tell a file that is there and
// may be read from one that is missing, no file or not to be read, which no
// second look would change.
std::pair<EFOpenError::Cause, std::string> OpenFailure(const std::string& fileName, int error) {
    const EFOpenError::Cause cause = LoadFailureCause(error);
    if (cause != EFOpenError::Cause::Passing)
        return {cause, std::strerror(error)};
    struct stat info {};
    if (stat(fileName.c_str(), &info) != 0)
        return {errno == ENOENT ? EFOpenError::Cause::Missing : cause, std::strerror(error)};
    if (!S_ISREG(info.st_mode))
        return {EFOpenError::Cause::NotAFile, "Not a regular file"};
    if (faccessat(AT_FDCWD, fileName.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
        return {EFOpenError::Cause::Unreadable, std::strerror(EACCES)};
    return {cause, std::strerror(error)};
}

} // namespace

EFOpenError::Cause LoadFailureCause(int error) {
    switch (error) {
    case ENOENT:
        return EFOpenError::Cause::Missing;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
        return EFOpenError::Cause::Passing;
    default:
        return EFOpenError::Cause::Unreadable;
    }
}

void TStringList::SetText(std::string_view text) {
    lines_.clear();
    text = text.substr(0, text.find('\0'));
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines_.emplace_back(text.substr(start, i - start));
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size())
        lines_.emplace_back(text.substr(start));
}

TLoadReport TStringList::LoadFromFile(const std::string& fileName, const TLoadLimits& limits) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    UniqueFd fd(open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const auto [cause, reason] = OpenFailure(fileName, errno);
        FailOpen(fileName, cause, reason);
    }
    struct stat info {};
    if (fstat(fd.get(), &info) < 0)
        FailOpen(fileName, LoadFailureCause(errno), std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        FailOpen(fileName, EFOpenError::Cause::NotAFile, "Not a regular file");
    const auto FailTooLarge = [&] {
        FailOpen(fileName, EFOpenError::Cause::TooLarge,
                 "Larger than " + std::to_string(limits.maxBytes) + " bytes");
    };
    if (static_cast<std::uintmax_t>(info.st_size) > limits.maxBytes)
        FailTooLarge();

    TLoadReport report;
    while (HeldForWriting(fd.get())) {
        if (report.waitedForWriter >= limits.writerWait) {
            report.writerStillHeld = true;
            break;
        }
        const std::chrono::milliseconds step =
            std::min(limits.step, limits.writerWait - report.waitedForWriter);
        if (limits.pause)
            limits.pause(step);
        else
            std::this_thread::sleep_for(step);
        report.waitedForWriter += step;
    }

    // The size said is only a hint: the file may grow while it is read, and
    // files of the kernel's own say 0. The bound is what is read.
    const std::size_t bound = limits.maxBytes == std::numeric_limits<std::size_t>::max()
                                  ? limits.maxBytes
                                  : limits.maxBytes + 1;
    constexpr std::size_t kChunk = 16 * 1024;
    std::string content;
    content.reserve(std::min(bound, static_cast<std::size_t>(info.st_size) + 1));
    while (content.size() < bound) {
        const std::size_t had = content.size();
        const std::size_t want = std::min(kChunk, bound - had);
        content.resize(had + want);
        const ssize_t n = read(fd.get(), content.data() + had, want);
        const int error = errno;
        content.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0)
            break;
        if (n < 0 && error != EINTR)
            FailOpen(fileName, LoadFailureCause(error), std::strerror(error));
    }
    if (content.size() > limits.maxBytes)
        FailTooLarge();
    std::string_view text(content);
    if (limits.skipUtf8ByteOrderMark &&
        text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        text.remove_prefix(kUtf8ByteOrderMark.size());
        report.skippedUtf8ByteOrderMark = true;
    }
    SetText(text);
    return report;
}
