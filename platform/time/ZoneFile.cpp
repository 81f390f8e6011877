// SPDX-License-Identifier: MIT
#include "platform/time/ZoneFile.h"

#include "platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header of a zone file: magic, version, 15 bytes unused, then six
// counts as 32-bit big-endian numbers.
constexpr std::array<char, 4> kMagic = {'T', 'Z', 'i', 'f'};
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kCountsAt = 20;
// The six counts take 4 bytes each, so the header is 20 + 24 = 44 bytes long.
constexpr std::size_t kHeaderSize = kCountsAt + 6 * 4;
// In the order the counts stand in the header: CountAt uses the value as an index, so reordering
// these would read the wrong fields.
enum Count { kIsUtc, kIsStd, kLeap, kTime, kType, kChar };
// Bytes of the first data block per count: transition times (4) and their
// type indices (1), types (6), abbreviation characters, leap second
// records (8), and one byte per indicator.
constexpr std::uint64_t kTimeBytes = 5;
constexpr std::uint64_t kTypeBytes = 6;
constexpr std::uint64_t kLeapBytes = 8;

// For kType, the fifth count, the bytes are 20 + 4 * 4 = 36 to 39. Each byte is widened before its
// shift, as a top byte of 128 or more would not fit an int when shifted by 24.
std::uint64_t CountAt(const std::array<unsigned char, kHeaderSize>& header, Count count) {
    const std::size_t at = kCountsAt + 4 * static_cast<std::size_t>(count);
    return std::uint64_t{header[at]} << 24 | std::uint64_t{header[at + 1]} << 16 |
           std::uint64_t{header[at + 2]} << 8 | std::uint64_t{header[at + 3]};
}

bool IsZoneHeader(const std::array<unsigned char, kHeaderSize>& header, off_t fileSize) {
    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0)
        return false;
    const unsigned char version = header[kVersionAt];
    // The first version is marked by a zero byte, the later ones by the characters '2' to '4'.
    if (version != 0 && (version < '2' || version > '4'))
        return false;
    const std::uint64_t types = CountAt(header, kType);
    const std::uint64_t isUtc = CountAt(header, kIsUtc);
    const std::uint64_t isStd = CountAt(header, kIsStd);
    if (types == 0 || CountAt(header, kChar) == 0 || (isUtc != 0 && isUtc != types) ||
        (isStd != 0 && isStd != types))
        return false;
    // Counts are below 2^32 and the factors at most 8, so the sum cannot overflow 64 bits. With no
    // transitions, one type, 4 characters and no leap seconds or indicators, the block is 6 + 4 =
    // 10 bytes and the file must have at least 54.
    const std::uint64_t block = CountAt(header, kTime) * kTimeBytes + types * kTypeBytes +
                                CountAt(header, kChar) + CountAt(header, kLeap) * kLeapBytes +
                                isStd + isUtc;
    return static_cast<std::uint64_t>(fileSize) >= kHeaderSize + block;
}

// Follows one link only. readlink() writes no terminator, so the string is built from the length;
// a path that is no link or does not exist gives an empty string.
std::string LinkTarget(const char* path) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink(path, target.data(), target.size() - 1);
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
}

} // namespace

// The fault starts as Missing and its kind is changed as the checks get further, so each early
// return reports the stage reached.
std::optional<ZoneFileFault> CheckZoneFile(const char* path) {
    ZoneFileFault fault{ZoneFileFault::Kind::Missing, path, LinkTarget(path), {}};
    const auto unreadable = [&](int error) {
        fault.kind = ZoneFileFault::Kind::Unreadable;
        fault.error = std::strerror(error);
        return fault;
    };
    UniqueFd file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // A link whose target does not exist also ends in ENOENT: it counts as missing, and the fault
    // names the target.
    if (!file.valid())
        return errno == ENOENT || errno == ENOTDIR ? fault : unreadable(errno);
    fault.kind = ZoneFileFault::Kind::NotAZoneFile;
    struct stat status {};
    if (fstat(file.get(), &status) != 0)
        return unreadable(errno);
    // A directory can be opened for reading, so it gets this far and is turned away here.
    if (!S_ISREG(status.st_mode))
        return fault;
    std::array<unsigned char, kHeaderSize> header{};
    ssize_t got = 0;
    do
        got = pread(file.get(), header.data(), header.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return unreadable(errno);
    // A file shorter than the header is refused before its counts are looked at, since the rest of
    // the array would still be zeros.
    if (static_cast<std::size_t>(got) < header.size() || !IsZoneHeader(header, status.st_size))
        return fault;
    return std::nullopt;
}

std::string ZoneFileFaultText(const ZoneFileFault& fault) {
    std::string text = fault.file;
    if (!fault.target.empty())
        text += " (a link to " + fault.target + ")";
    switch (fault.kind) {
    case ZoneFileFault::Kind::Missing:
        return text + " is missing";
    case ZoneFileFault::Kind::NotAZoneFile:
        return text + " is not a zone file";
    case ZoneFileFault::Kind::Unreadable:
        return text + " cannot be read (" + fault.error + ")";
    }
    return text;
}
