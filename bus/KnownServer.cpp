// SPDX-License-Identifier: MIT
#include "bus/KnownServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads and writes the one-line record of a ZN server as text. The constructor fixes the path once
// from the environment, and Load and Save both work on that path. Load takes nothing on faith:
// kind of file, length, number of fields and the range of each are checked before a server is
// returned. Save makes the directories, fills a second file beside the first and renames it into
// place.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Only an absolute path counts, as the base directory rules have it.
std::string StateDirectory() {
    // The variable may hold several directories parted by colons; "/a:/b" gives "/a", and without
    // a colon find returns npos and the whole value is taken.
    if (const std::string unit = Environment("STATE_DIRECTORY"); !unit.empty() && unit[0] == '/')
        return unit.substr(0, unit.find(':'));
    if (const std::string state = Environment("XDG_STATE_HOME"); !state.empty() && state[0] == '/')
        return state + "/velmora";
    return Environment("HOME") + "/.local/state/velmora";
}

// Makes each missing directory of the path, for this user only.
bool MakeDirectories(const std::string& directory) {
    // Starting at 1 skips the leading slash. For "/a/b" the loop makes "/a" at 2 and "/a/b" at 4,
    // the end of the string.
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/')
            continue;
        const std::string part = directory.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool IsCardName(const std::string& name) {
    // IFNAMSIZ counts the closing null, so a name of exactly that size is too long.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return false;
    for (const unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == '/')
            return false;
    }
    return true;
}

} // namespace

KnownServerFile::KnownServerFile() : path_(StateDirectory() + "/" + kName) {}

KnownServerFile::Loaded KnownServerFile::Load() const {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps a
    // named pipe there from holding up the open.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {std::nullopt, errno == ENOENT ? std::string() : std::strerror(errno)};
    struct stat status {};
    // One byte more than allowed, so that 129 bytes read tell a longer file from one of exactly
    // 128.
    std::string text(kMostBytes + 1, '\0');
    ssize_t length = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        length = read(fd, text.data(), text.size());
    // Kept before close, which may set errno itself.
    const int readError = errno;
    close(fd);
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, "not a file"};
    if (length < 0)
        return {std::nullopt, std::strerror(readError)};
    if (static_cast<std::size_t>(length) > kMostBytes)
        return {std::nullopt, "longer than " + std::to_string(kMostBytes) + " bytes"};
    text.resize(static_cast<std::size_t>(length));

    std::istringstream fields(text);
    std::string address, card, rest;
    long port = 0;
    DiscoveryGate::Server server;
    // Exactly three fields: a fourth word makes the second read succeed and the line is refused.
    if (!(fields >> address >> port >> card) || (fields >> rest) ||
        inet_pton(AF_INET, address.c_str(), &server.address) != 1 || port < 1 || port > 65535 ||
        !IsCardName(card))
        return {std::nullopt, "not understood"};
    server.port = static_cast<std::int32_t>(port);
    server.card = card;
    return {server, {}};
}

std::string KnownServerFile::Save(const DiscoveryGate::Server& server) const {
    const std::string line = SocketAddress::IPv4(server.address).Text() + " " +
                             std::to_string(server.port) + " " + server.card + "\n";
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path_.substr(0, slash)))
        return std::strerror(errno);
    // In the same directory, since rename cannot cross file systems.
    const std::string fresh = path_ + ".new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        unlink(fresh.c_str());
        return std::strerror(written ? errno : writeError);
    }
    if (rename(fresh.c_str(), path_.c_str()) != 0) {
        const int renameError = errno;
        unlink(fresh.c_str());
        return std::strerror(renameError);
    }
    return {};
}
