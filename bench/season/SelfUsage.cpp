// SPDX-License-Identifier: MIT
#include "bench/season/SelfUsage.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Reads resource figures from /proc, for this process or another, and counts this process's log
// messages in a Qt message handler. The message count and the last message are globals that the
// handler updates, and they stay at zero and empty until CountLogLines installs it. UsageNow
// copies the running count into its snapshot, so callers subtract two snapshots to get the
// messages in between.
std::atomic<long> loggedLines{0};

QString lastLine;

void CountMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    ++loggedLines;
    lastLine = QString(context.category) + ": " + message;
}

// A "Name:   value kB" line of /proc/self/status.
long StatusField(const char* name, const QString& process = "self") {
    std::FILE* status = std::fopen(qPrintable("/proc/" + process + "/status"), "r");
    // -1 also comes back when the name is not in the file, so it differs from a real 0.
    if (status == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The colon makes the whole name match, not just a prefix. atol skips the padding and
        // stops at the unit: "VmRSS:   5120 kB" gives 5120.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    }
    // Closed before UsageNow lists the descriptors, or it would be counted among them.
    std::fclose(status);
    return value;
}

} // namespace

SelfUsage UsageNow() {
    SelfUsage usage;
    usage.rssKiB = StatusField("VmRSS");
    usage.threads = static_cast<int>(StatusField("Threads"));
    // The listing's own descriptor is not counted: QDir has closed it.
    usage.descriptors =
        static_cast<int>(QDir("/proc/self/fd")
                             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                             .size());
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    // User plus system time of all threads: 2 s + 1 s and 300000 + 400000 microseconds make 3.7.
    usage.cpuSeconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                       static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    usage.logLines = loggedLines;
    return usage;
}

SelfUsage UsageOfProcess(long pid) {
    const QString process = QString::number(pid);
    SelfUsage usage;
    usage.rssKiB = StatusField("VmRSS", process);
    usage.threads = static_cast<int>(StatusField("Threads", process));
    usage.descriptors =
        static_cast<int>(QDir("/proc/" + process + "/fd")
                             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                             .size());
    // utime and stime, the 14th and 15th fields, behind the command's ")".
    QFile stat("/proc/" + process + "/stat");
    // If the process has gone, the CPU time stays 0.
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command may itself hold spaces or brackets, hence the last ")". Skipping it and the
        // space makes field 3 index 0, so fields 14 and 15 are 11 and 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuSeconds = static_cast<double>(fields[11].toLong() + fields[12].toLong()) /
                               static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return usage;
}

QString LastLogLine() {
    return lastLine;
}

void CountLogLines() {
    // The later rule wins, so debug messages stay on for velmora categories only.
    QLoggingCategory::setFilterRules("*.debug=false\nvelmora.*=true\n");
    qInstallMessageHandler(CountMessage);
}
