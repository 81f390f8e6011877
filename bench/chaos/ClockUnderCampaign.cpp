// SPDX-License-Identifier: MIT
#include "bench/chaos/ClockUnderCampaign.h"

#include "bench/BenchSupport.h"

#include <QDir>
#include <QFile>

namespace {

// Every line of this category is a message box the clock showed.
const QByteArray kBoxCategory = " velmora.box: ";

} // namespace

// The callbacks are looked up when a signal arrives, so the owner may set them after construction.
// The finished signal comes for a crash as well as an ordinary exit; ExitText() tells the two
// apart.
ClockUnderCampaign::ClockUnderCampaign() {
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { ReadLog(); });
    QObject::connect(&process_, &QProcess::finished, [this] {
        if (onExit)
            onExit();
    });
}

ClockUnderCampaign::~ClockUnderCampaign() {
    // Cut off first, so that ending the process here does not call onExit. Campaign's callback
    // would use members declared after its clock, which are destroyed before it.
    process_.disconnect();
    EndProcess(process_);
}

bool ClockUnderCampaign::Start(const QByteArray& configuration, const QString& preload) {
    if (!configuration.isEmpty()) {
        // The file is closed at the end of this block, which writes out its buffer before the
        // clock starts.
        QFile file(directory_.filePath("Quelt.ini"));
        if (!file.open(QIODevice::WriteOnly) || file.write(configuration) != configuration.size())
            return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own log, without Qt's warnings about the headless platform.
    environment.insert("QT_LOGGING_RULES", "default.warning=false;qt.*.warning=false");
    // An inherited value would describe the parent's output, whereas the clock's standard error is
    // a pipe read by ReadLog().
    environment.remove("JOURNAL_STREAM");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The server it knows is the campaign's, kept across its restarts here,
    // never in the user's own state.
    environment.insert("XDG_STATE_HOME", directory_.filePath("state"));
    if (!preload.isEmpty())
        environment.insert("LD_PRELOAD", preload);
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(directory_.path());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(VELMORA_PROGRAM, {});
    return process_.waitForStarted();
}

int ClockUnderCampaign::Descriptors() const {
    // QDir::System brings in entries such as sockets and pipes, whose links lead to no ordinary
    // file.
    const QDir fds(QString("/proc/%1/fd").arg(process_.processId()));
    return fds.exists()
               ? static_cast<int>(
                     fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries).size())
               : -1;
}

QString ClockUnderCampaign::ExitText() const {
    if (process_.exitStatus() == QProcess::CrashExit)
        return "the clock crashed: " + process_.errorString();
    return QString("the clock ended with exit code %1").arg(process_.exitCode());
}

void ClockUnderCampaign::ReadLog() {
    // A read may end in the middle of a line: after "ab\ncd", "ab" is handed on and "cd" waits for
    // its newline.
    partialLine_ += process_.readAllStandardError();
    qsizetype end;
    while ((end = partialLine_.indexOf('\n')) >= 0) {
        const QByteArray line = partialLine_.left(end);
        partialLine_.remove(0, end + 1);
        // The line goes out before onBox, so the violation raised there can show it.
        if (onLogLine)
            onLogLine(QString::fromUtf8(line));
        if (line.contains(kBoxCategory) && onBox)
            onBox();
    }
}
