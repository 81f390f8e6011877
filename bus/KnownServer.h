// SPDX-License-Identifier: MIT
#pragma once

#include "bus/DiscoveryGate.h"

#include <optional>
#include <string>

// The ZN server the clock last logged on to, kept across restarts so that a
// stranger who answers a probe first cannot take the clock at its next start:
// the one file the clock writes. One line of text,
//
//     10.78.0.2 50099 enp3s0
//
// address, port and the card its reply came in by. Where it lives:
// $STATE_DIRECTORY (set by the user unit's StateDirectory=), else
// $XDG_STATE_HOME/velmora, else ~/.local/state/velmora; "known-server" there.
// A file that cannot be read or written changes nothing but the log.
class KnownServerFile {
public:
    static constexpr const char* kName = "known-server";
    // A line longer than this is no file of ours.
    static constexpr std::size_t kMostBytes = 128;

    // The file in the place above; `path` for tests.
    KnownServerFile();
    explicit KnownServerFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    struct Loaded {
        std::optional<DiscoveryGate::Server> server;
        // Why none was read, where that is not simply that there is none yet.
        std::string problem;
    };
    Loaded Load() const;
    // Writes the server, whole or not at all (a new file renamed over the
    // old); empty when done, else why not.
    std::string Save(const DiscoveryGate::Server& server) const;

private:
    std::string path_;
};
