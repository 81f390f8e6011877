// SPDX-License-Identifier: MIT
#include "app/LogFormat.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool gToJournal = false;

// Standard error is the journal's stream when JOURNAL_STREAM names its
// device and inode: the variable alone is inherited by every terminal that a
// service of the session starts.
bool StandardErrorIsTheJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat error {};
    return std::sscanf(stream.constData(), "%llu:%llu", &device, &inode) == 2 &&
           fstat(STDERR_FILENO, &error) == 0 && error.st_dev == device && error.st_ino == inode;
}

void WriteLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    if (gToJournal) {
        // Each line of a message is a line of the journal's, with its priority.
        line.replace("\n", QByteArray("\n") + JournalPriority(type));
        std::fprintf(stderr, "%s%s\n", JournalPriority(type), line.constData());
    } else {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::string stamp =
            LocalTimeStamp(static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        std::fprintf(stderr, "%s %s\n", stamp.c_str(), line.constData());
    }
    std::fflush(stderr);
}

} // namespace

std::string LocalTimeStamp(qint64 msSinceEpoch) {
    const time_t seconds = static_cast<time_t>(msSinceEpoch / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char date[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = std::labs(offsetMinutes);
    char text[64] = {};
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date,
                  static_cast<int>(msSinceEpoch % 1000), offsetMinutes < 0 ? '-' : '+',
                  absolute / 60, absolute % 60);
    return text;
}

const char* JournalPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "<7>";
    case QtInfoMsg:
        return "<6>";
    case QtWarningMsg:
        return "<4>";
    case QtCriticalMsg:
        return "<3>";
    case QtFatalMsg:
        return "<2>";
    }
    return "<6>";
}

void InstallLogFormat() {
    gToJournal = StandardErrorIsTheJournal();
    qSetMessagePattern("%{if-warning}warning: %{endif}%{if-critical}error: %{endif}"
                       "%{if-category}%{category}: %{endif}%{message}");
    qInstallMessageHandler(WriteLine);
}
