// SPDX-License-Identifier: MIT
#include "platform/window/StringList.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

[[noreturn]] void FailOpen(const std::string& fileName, const std::string& reason) {
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
}

// True when another open of the file holds a lock for writing on it, by
// either of the two advisory locking calls that writers use on Linux.
bool HeldForWriting(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return true;
    if (flock(fd, LOCK_SH | LOCK_NB) < 0)
        return errno == EWOULDBLOCK;
    flock(fd, LOCK_UN);
    return false;
}

} // namespace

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

void TStringList::LoadFromFile(const std::string& fileName) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    UniqueFd fd(open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        FailOpen(fileName, std::strerror(errno));
    struct stat info {};
    if (fstat(fd.get(), &info) < 0)
        FailOpen(fileName, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        FailOpen(fileName, "Not a regular file");
    if (HeldForWriting(fd.get()))
        FailOpen(fileName, "The file is in use by another process");

    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailOpen(fileName, std::strerror(errno));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    SetText(content);
}
