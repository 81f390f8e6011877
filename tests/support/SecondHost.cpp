// SPDX-License-Identifier: MIT
#include "tests/support/SecondHost.h"

#include "tests/support/OwnNetwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The namespace's identity, as "net:[inode]".
QString NamespaceOf(const QString& path) {
    char target[64] = {};
    // readlink() adds no terminator, so its return value sets the length.
    const ssize_t n = readlink(qPrintable(path), target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, n) : QString();
}

QString SystemError(const char* call) {
    return QString(call) + ": " + std::strerror(errno);
}

} // namespace

QString SecondHost::Create() {
    here_.reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!here_.valid())
        return SystemError("open own network namespace");

    // The holder says so once it is inside its new namespace.
    holder_.start("unshare", {"--net", "sh", "-c", "echo ready && exec sleep infinity"});
    if (!holder_.waitForStarted())
        return "unshare: " + holder_.errorString();
    while (!holder_.canReadLine()) {
        if (!holder_.waitForReadyRead(10000))
            return "unshare: the second namespace did not appear";
    }
    // The unshare tool, the shell and sleep replace one another by exec, so this id still names
    // the process inside the new namespace.
    const QString path = QString("/proc/%1/ns/net").arg(holder_.processId());
    // Two unreadable links both give an empty text and so count as a failure here too.
    if (NamespaceOf(path) == NamespaceOf("/proc/thread-self/ns/net"))
        return "unshare: the holder is not in a namespace of its own";
    there_.reset(open(qPrintable(path), O_RDONLY | O_CLOEXEC));
    if (!there_.valid())
        return SystemError("open second network namespace");

    const Network& n = network_;
    // Both ends start out in this namespace, and the far one is then moved by the holder's process
    // id. A move clears a card's addresses and takes it down, so that end is configured from
    // inside afterwards.
    QList<QStringList> here{{"link", "add", n.here, "type", "veth", "peer", "name", n.there},
                            {"link", "set", n.there, "netns", QString::number(holder_.processId())},
                            {"addr", "add", HereAddress() + "/24", "dev", n.here},
                            {"link", "set", n.here, "up"}};
    // The namespace may already have a default route, such as the one over loopback from
    // EnterOwnNetwork(); "add" would fail on it, "replace" takes it over.
    if (n.defaultRoute)
        here << QStringList{"route", "replace", "default", "dev", n.here};
    for (const QStringList& command : here) {
        if (QString error = RunIp(command); !error.isEmpty())
            return error;
    }
    QString error;
    const QString entered = Inside([&] {
        for (const QStringList& command :
             {QStringList{"link", "set", "lo", "up"},
              QStringList{"addr", "add", ThereAddress() + "/24", "dev", n.there},
              QStringList{"link", "set", n.there, "up"}}) {
            // After a failure the remaining commands are skipped, which keeps the first message.
            if (error.isEmpty())
                error = RunIp(command);
        }
    });
    return entered.isEmpty() ? error : entered;
}

// Back to where the thread came from, which need not be where the host was
// made: a host made inside a switch is entered from the clock's host.
QString SecondHost::Inside(const std::function<void()>& work) {
    const UniqueFd caller(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!caller.valid())
        return SystemError("open own network namespace");
    // Only the calling thread moves. Programs it starts during the work inherit the namespace,
    // which is how RunIp() acts on the far host.
    if (setns(there_.get(), CLONE_NEWNET) != 0)
        return SystemError("setns into the second host");
    work();
    // Carrying on would leave the thread in the far host, with every later socket made on the
    // wrong side, so the process ends instead.
    if (setns(caller.get(), CLONE_NEWNET) != 0)
        qFatal("setns back: %s", std::strerror(errno));
    return {};
}

QString SecondHost::RunIpThere(const QStringList& arguments) {
    QString error;
    const QString entered = Inside([&] { error = RunIp(arguments); });
    return entered.isEmpty() ? error : entered;
}

QString SecondHost::SetPresent(bool present) {
    return RunIpThere(
        {"addr", present ? "add" : "del", ThereAddress() + "/24", "dev", network_.there});
}

SecondHost::~SecondHost() {
    // Deleting one end of a veth pair removes the other as well. The command acts in the thread's
    // current namespace, so the object must go while the thread is where Create() ran.
    if (here_.valid())
        RunIp({"link", "del", network_.here});
    if (holder_.state() != QProcess::NotRunning) {
        holder_.kill();
        holder_.waitForFinished();
    }
}
