// SPDX-License-Identifier: MIT
#include "tests/support/ResolverFiles.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <utility>

namespace {

// Puts a file over a system file. A file mounted there before
// (scripts/netns-run.sh mounts its own nsswitch.conf and removes the
// original) is taken away first.
QString MountOver(const QString& target, const QString& source) {
    if (!QFile::exists(target))
        return target + " does not exist";
    if (mount(qPrintable(source), qPrintable(target), nullptr, MS_BIND, nullptr) == 0)
        return {};
    if (errno == ENOENT && umount2(qPrintable(target), MNT_DETACH) == 0 &&
        mount(qPrintable(source), qPrintable(target), nullptr, MS_BIND, nullptr) == 0)
        return {};
    return "mount " + target + ": " + std::strerror(errno);
}

bool WriteFile(const QString& path, const QByteArray& content) {
    // In place, so that a file mounted from it shows the new content.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

QString UseResolverFiles(const QString& directory, const QByteArray& resolvConf,
                         const QByteArray& nsswitchConf, const QByteArray& hosts) {
    if (unshare(CLONE_NEWNS) != 0)
        return QString("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QString("mount: ") + std::strerror(errno);
    QList<std::pair<QString, QByteArray>> files{{"resolv.conf", resolvConf},
                                                {"nsswitch.conf", nsswitchConf}};
    if (!hosts.isNull())
        files.append({"hosts", hosts});
    for (const auto& [name, content] : files) {
        const QString path = directory + "/" + name;
        if (!WriteFile(path, content))
            return "cannot write " + path;
        if (QString error = MountOver("/etc/" + name, path); !error.isEmpty())
            return error;
    }
    return {};
}

bool WriteHosts(const QString& directory, const QByteArray& hosts) {
    return WriteFile(directory + "/hosts", hosts);
}
