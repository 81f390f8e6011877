// SPDX-License-Identifier: MIT
#include "app/LogFormat.h"

#include "app/LogWriter.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool gToJournal = false;

struct QtNote {
    const char* category;
    const char* message;
};
// Qt's notes that say nothing is wrong here (LogLevel).
constexpr QtNote kNoWarnings[] = {
    {"default", "This plugin does not support propagateSizeHints()"},
};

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

// Characters that a terminal or a log viewer would act on instead of
// showing: the C0 controls (line ends among them) and DEL, the C1 controls,
// which some terminals take as escape sequences too, the separators that
// break a line in some viewers, and the bidirectional overrides and
// isolates, which make a line read other than it is.
bool ActsInsteadOfShowing(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The line as it is written: after the local time stamp, or after the
// journal's priority, where the journal stamps it.
std::string Framed(QtMsgType type, const char* text) {
    if (gToJournal)
        return std::string(JournalPriority(type)) + text + "\n";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalTimeStamp(static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) + " " +
           text + "\n";
}

std::string DroppedLine(std::uint64_t dropped) {
    const std::string text = "warning: velmora.log: " + std::to_string(dropped) +
                             (dropped == 1 ? " line" : " lines") +
                             " of the log dropped: standard error did not take them in time";
    return Framed(QtWarningMsg, text.c_str());
}

LogWriter* gWriter = nullptr;

void WriteLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    type = LogLevel(type, context.category, message);
    const QByteArray line =
        qFormatLogMessage(type, context, CappedForLog(EscapedForLog(message))).toUtf8();
    gWriter->Write(Framed(type, line.constData()));
    // Qt ends the program when the handler returns.
    if (type == QtFatalMsg)
        FlushLog();
}

} // namespace

QString EscapedForLog(const QString& message) {
    const auto acts = [](QChar c) { return ActsInsteadOfShowing(c.unicode()); };
    if (std::none_of(message.begin(), message.end(), acts))
        return message;
    QString escaped;
    escaped.reserve(message.size() + 16);
    for (const QChar c : message) {
        const char16_t code = c.unicode();
        if (!ActsInsteadOfShowing(code))
            escaped += c;
        else if (code == '\n')
            escaped += QLatin1String("\\n");
        else if (code == '\r')
            escaped += QLatin1String("\\r");
        else if (code == '\t')
            escaped += QLatin1String("\\t");
        else if (code < 0x80)
            escaped += QString::asprintf("\\x%02x", static_cast<unsigned>(code));
        else
            escaped += QString::asprintf("\\u%04x", static_cast<unsigned>(code));
    }
    return escaped;
}

QString CappedForLog(const QString& escaped, qsizetype most) {
    if (escaped.size() <= most)
        return escaped;
    // Never through an escape ("\u009b" is the longest) or a surrogate pair.
    constexpr qsizetype kLongestEscape = 6;
    qsizetype keep = most;
    const qsizetype backslash = escaped.lastIndexOf(u'\\', keep - 1);
    if (backslash >= 0 && keep - backslash < kLongestEscape)
        keep = backslash;
    if (keep > 0 && escaped[keep - 1].isHighSurrogate())
        --keep;
    return escaped.left(keep) +
           QStringLiteral(" ... (%1 more characters cut)").arg(escaped.size() - keep);
}

QString EchoedForTerminal(const QString& text) {
    return CappedForLog(EscapedForLog(text), kEchoedMost);
}

QtMsgType LogLevel(QtMsgType type, const char* category, const QString& message) {
    if (type != QtWarningMsg || category == nullptr)
        return type;
    for (const QtNote& note : kNoWarnings) {
        if (std::strcmp(category, note.category) == 0 && message == QLatin1String(note.message))
            return QtDebugMsg;
    }
    return type;
}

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
    // Made once, for good: its thread may be inside a write that never ends.
    if (gWriter == nullptr)
        gWriter = new LogWriter(STDERR_FILENO, DroppedLine);
    qInstallMessageHandler(WriteLine);
}

bool FlushLog(std::chrono::milliseconds most) {
    return gWriter == nullptr || gWriter->Flush(most);
}
