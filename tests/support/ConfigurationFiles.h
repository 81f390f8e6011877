// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// What the configuration suites write and hold: files of a given size,
// another process's lock on one, and the settings without a file.

// A file of exactly `size` bytes: one long comment line, then the line given.
inline QByteArray Padded(qsizetype size, const QByteArray& last) {
    return "//" + QByteArray(size - last.size() - 4, 'x') + "\r\n" + last;
}

// Another process's hold on the file, taken through a descriptor of its own.
// A process-owned (POSIX) lock goes with the first close of any descriptor of
// this process on the file, the loader's own included; the open file
// description's lock only with this one.
class Holder {
public:
    Holder(const QByteArray& path, const QString& how, bool writable)
        : fd_(open(path.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC)) {
        if (fd_ < 0)
            return;
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        if (how == "flock") {
            taken_ = flock(fd_, LOCK_EX) == 0;
        } else if (how == "read") {
            lock.l_type = F_RDLCK;
            taken_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        } else if (how == "write") {
            lock.l_type = F_WRLCK;
            taken_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        } else if (how == "write part") {
            lock.l_type = F_WRLCK;
            lock.l_start = 2;
            lock.l_len = 3;
            taken_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
        } else if (how == "process write") {
            lock.l_type = F_WRLCK;
            taken_ = fcntl(fd_, F_SETLK, &lock) == 0;
        }
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Taken() const { return taken_; }
    void Release() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool taken_ = false;
};

// The settings as the window starts with them, before it reads a file.
struct Settings {
    QByteArray server = "127.0.0.1";
    QByteArray port = "50099";
    int mode = zmUdp;
};
