// SPDX-License-Identifier: MIT
#pragma once

#include <QSocketNotifier>
#include <map>
#include <memory>

// A bus server that keeps nothing of what it is sent, so that it adds no
// memory of its own to what the season measures: it closes every connection
// at once, resets it (a RST), or keeps it and reads and discards what comes.
class SinkServer {
public:
    enum class Mode { Close, Reset, Keep };

    SinkServer() = default;
    ~SinkServer();
    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    // Listens on the IPv4 address (in the calling thread's network namespace)
    // at a port the system chooses; false when it cannot.
    bool Listen(const char* address);
    int Port() const { return port_; }

    Mode mode = Mode::Keep;
    long accepted = 0;
    long bytesRead = 0;

private:
    void Accept();
    void Read(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::unique_ptr<QSocketNotifier> incoming_;
    std::map<int, std::unique_ptr<QSocketNotifier>> kept_;
};
