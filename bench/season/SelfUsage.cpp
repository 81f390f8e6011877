// SPDX-License-Identifier: MIT
#include "bench/season/SelfUsage.h"

#include <QDir>
#include <QLoggingCategory>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

std::atomic<long> loggedLines{0};

void CountMessage(QtMsgType, const QMessageLogContext&, const QString&) {
    ++loggedLines;
}

// A "Name:   value kB" line of /proc/self/status.
long StatusField(const char* name) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    }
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
    usage.cpuSeconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                       static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    usage.logLines = loggedLines;
    return usage;
}

void CountLogLines() {
    QLoggingCategory::setFilterRules("*.debug=false\nvelmora.*=true\n");
    qInstallMessageHandler(CountMessage);
}
