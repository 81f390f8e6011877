// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised when a file cannot be opened for loading.
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string& text) : std::runtime_error(text) {}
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

    // Replaces the lines by those of the file. The file is opened for reading
    // only and shared with readers, not writers: it cannot be opened while
    // another process holds a write lock on it. Only a regular file can be
    // loaded. Raises EFOpenError when the file cannot be opened or read.
    void LoadFromFile(const std::string& fileName);

private:
    std::vector<std::string> lines_;
};
