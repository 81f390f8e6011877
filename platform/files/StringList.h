// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised when a file cannot be opened for loading.
class EFOpenError : public std::runtime_error {
public:
    // What kept the file from being loaded, for callers that answer each
    // differently: a missing file is often normal, the others seldom are.
    // Passing: the file is there, but the system was short of what opening
    // or reading it takes (descriptors, memory, buffers) or was interrupted;
    // the same load may well succeed a moment later.
    enum class Cause { Missing, NotAFile, TooLarge, Unreadable, Passing };

    EFOpenError(const std::string& text, Cause cause, std::string reason)
        : std::runtime_error(text), cause_(cause), reason_(std::move(reason)) {}

    Cause Why() const { return cause_; }
    // Why in a few words, without the file's name: "Permission denied".
    const std::string& Reason() const { return reason_; }

private:
    Cause cause_;
    std::string reason_;
};

// How an error number of opening, examining or reading a file counts: ENOENT
// as Missing; a shortage of descriptors (EMFILE, ENFILE), of memory (ENOMEM,
// ENOBUFS) or a call that asks to be made again (EAGAIN, EINTR) as Passing;
// anything else, EIO included, as Unreadable: a failing disk or a refused
// permission stays so.
EFOpenError::Cause LoadFailureCause(int error);

// How a load treats a file that is being written, how much it takes in, and
// what it makes of a byte-order mark.
struct TLoadLimits {
    // A file longer than this is refused; no more than one byte beyond it is
    // ever read.
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    // While another process holds a write lock on the file, the load looks
    // again every `step` until `writerWait` has passed, then reads the file
    // as it stands.
    std::chrono::milliseconds writerWait{0};
    std::chrono::milliseconds step{50};
    // Passes one step; empty: the thread sleeps for it. Tests put the
    // writer's moves here.
    std::function<void(std::chrono::milliseconds)> pause;
    // Editors on Windows begin a UTF-8 file with the bytes EF BB BF, which
    // would otherwise stand at the front of the first line. Only at the very
    // start of the file; the size limit counts them.
    bool skipUtf8ByteOrderMark = false;
};

// What a load met on its way, beside the lines.
struct TLoadReport {
    // How long the load waited for a writer's lock to go.
    std::chrono::milliseconds waitedForWriter{0};
    // The writer still held its lock when the wait ended: the lines are the
    // file as it stood then, perhaps half written.
    bool writerStillHeld = false;
    // The file began with a UTF-8 byte-order mark, which the lines leave out.
    bool skippedUtf8ByteOrderMark = false;
};

// A list of 8-bit text lines, loaded from a file as bytes without any change
// of character set.
class TStringList {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // Replaces the lines by those of the text: a line ends at CR, at LF or at
    // CR LF (LF CR is two ends with an empty line between them); a last line
    // without an end counts too; a byte of value 0 ends the text.
    void SetText(std::string_view text);

    // Replaces the lines by those of the file, opened for reading only. Only
    // a regular file can be loaded. A write lock that another open of the
    // file holds (fcntl F_WRLCK, which takes write access to set) is waited
    // for as the limits say; flock locks do not count, since any reader can
    // take one. Raises EFOpenError, with the lines unchanged, when the file
    // cannot be opened or read or is longer than the limit. Memory that runs
    // out while the file is read leaves as std::bad_alloc.
    TLoadReport LoadFromFile(const std::string& fileName, const TLoadLimits& limits = {});

private:
    std::vector<std::string> lines_;
};
