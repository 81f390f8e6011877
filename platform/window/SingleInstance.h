// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <QLocalServer>
#include <functional>
#include <memory>
#include <string>

// One running program per key (the clock's: its configuration file, for one
// user on one display). The first to start holds an advisory lock on a file
// in the user's runtime directory and listens beside it; a later start with
// the same key finds the lock held, asks the first to come to the front and
// ends. The kernel drops the lock with the process, however it ends, so a
// crashed first never blocks the next start; the socket it left is removed
// by the one that holds the lock next.
class SingleInstance {
public:
    // `key`: what makes two starts the same; it is hashed into the names.
    // An empty key claims nothing: every start is the first.
    explicit SingleInstance(const std::string& key);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this is the first: then it listens for later starts.
    // False when another holds the key: that one has been asked to come to
    // the front (where it could be reached; the answer is not waited for
    // longer than a second).
    bool Claim();

    // Runs in the first when a later start asked it to come to the front.
    // `activationToken`: the later start's XDG_ACTIVATION_TOKEN, empty
    // where it had none; a Wayland compositor lets a window come to the
    // front only with one.
    std::function<void(const std::string& activationToken)> OnRaiseRequest;

    // The lock file's path (and, with ".socket" for ".lock", the socket's).
    const std::string& LockPath() const { return lockPath_; }

private:
    void OnConnection();

    std::string key_;
    std::string lockPath_;
    std::string socketPath_;
    UniqueFd lock_;
    std::unique_ptr<QLocalServer> server_;
};
