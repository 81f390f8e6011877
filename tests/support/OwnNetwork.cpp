// SPDX-License-Identifier: MIT
#include "tests/support/OwnNetwork.h"

#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sched.h>

// Runs network tools as child processes, which inherit the calling thread's network namespace, so
// the same helper configures whichever namespace the thread is in. A failure gives a text that
// starts with the command, so it is never empty even when the tool prints nothing.
QString RunIp(const QStringList& arguments) {
    return RunNetworkTool("ip", arguments);
}

QString RunNetworkTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000))
        return program + " " + arguments.join(' ') + ": did not run";
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return program + " " + arguments.join(' ') + ": " +
               QString::fromLocal8Bit(tool.readAllStandardError());
    return {};
}

QString EnterOwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0)
        return QString("unshare: ") + std::strerror(errno);
    // A new namespace starts with loopback down, and the default route needs that device up.
    if (QString error = RunIp({"link", "set", "lo", "up"}); !error.isEmpty())
        return error;
    return RunIp({"route", "add", "default", "dev", "lo", "src", "127.0.0.1"});
}
