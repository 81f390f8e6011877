// SPDX-License-Identifier: MIT
#include "tests/support/ResolverFiles.h"

#include <QFile>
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

} // namespace

QString UseResolverFiles(const QString& directory, const QByteArray& resolvConf,
                         const QByteArray& nsswitchConf) {
    if (unshare(CLONE_NEWNS) != 0)
        return QString("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QString("mount: ") + std::strerror(errno);
    for (const auto& [name, content] :
         {std::pair{"resolv.conf", resolvConf}, std::pair{"nsswitch.conf", nsswitchConf}}) {
        QFile file(directory + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return "cannot write " + file.fileName();
        file.close();
        if (QString error = MountOver(QString("/etc/") + name, file.fileName()); !error.isEmpty())
            return error;
    }
    return {};
}
