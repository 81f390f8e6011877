// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QTest>

// An X server of the test's own, in memory, on a display number that was
// free (the server picks it and says which); ended when the object goes, or
// by End() where the test takes the display away itself. Reached through its
// socket only: it listens on no network.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start("Xvfb",
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        started_ = QTest::qWaitFor(
            [&] {
                number_ += server_.readAllStandardOutput();
                return number_.endsWith('\n') || server_.state() == QProcess::NotRunning;
            },
            30000);
        number_ = number_.trimmed();
    }
    ~VirtualDisplay() { End(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when the server did not start: "Xvfb" is missing or failed.
    QString Name() const {
        return started_ && !number_.isEmpty() ? ":" + QString(number_) : QString();
    }

    void End() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }

private:
    QProcess server_;
    QByteArray number_;
    bool started_ = false;
};
