// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

// The real clock program, headless, in a directory of its own with the
// configuration given (none: the defaults), its log on. Every line it logs is
// handed on; a line in its category for message boxes is a fault of its own.
class ClockUnderCampaign {
public:
    ClockUnderCampaign();
    ~ClockUnderCampaign();

    // `preload`: a library the clock starts with (LD_PRELOAD), or empty.
    bool Start(const QByteArray& configuration, const QString& preload);
    bool Running() const { return process_.state() == QProcess::Running; }
    qint64 Pid() const { return process_.processId(); }
    // Open descriptors, -1 when they cannot be counted.
    int Descriptors() const;
    QString ExitText() const;

    std::function<void(const QString& line)> onLogLine;
    std::function<void()> onBox;
    std::function<void()> onExit;

private:
    void ReadLog();

    QTemporaryDir directory_;
    QProcess process_;
    QByteArray partialLine_;
};
