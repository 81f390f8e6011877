// SPDX-License-Identifier: MIT
#include "tests/support/OwnNetwork.h"

#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sched.h>

QString RunIp(const QStringList& arguments) {
    QProcess ip;
    ip.start("ip", arguments);
    // Also false when the program could not be started at all, not just after ten seconds.
    if (!ip.waitForFinished(10000))
        return "ip " + arguments.join(' ') + ": did not run";
    // The exit code means something only after a normal exit, so a crash is checked for first.
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
        return "ip " + arguments.join(' ') + ": " +
               QString::fromLocal8Bit(ip.readAllStandardError());
    return {};
}

QString EnterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        return QString("unshare: ") + std::strerror(errno);
    // A new namespace starts with loopback down, and the route below is refused until it is up.
    if (QString error = RunIp({"link", "set", "lo", "up"}); !error.isEmpty())
        return error;
    return RunIp({"route", "add", "default", "dev", "lo", "src", "127.0.0.1"});
}
