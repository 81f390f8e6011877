// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

// A program under test, started at once, with everything it has written so
// far to standard output and standard error. Killed if still running when
// the object goes. Its log is on unless the environment given says otherwise
// (the suites themselves run with the clock's log silenced). `inChild`, where
// given, runs in the child just before the program starts, after its
// standard streams were set up (to take one of them over, to close it, or to
// give it a resource limit of its own); it may only make async-signal-safe
// calls.
struct ProgramUnderTest {
    QProcess process;
    QByteArray output;
    QByteArray errors;

    ProgramUnderTest(const QString& path, const QStringList& arguments,
                     const QString& directory = {},
                     const QProcessEnvironment& environment = LogOn(),
                     const std::function<void()>& inChild = {}) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(directory);
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(path, arguments);
    }
    ~ProgramUnderTest() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    static QProcessEnvironment LogOn() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_LOGGING_RULES");
        return environment;
    }

    // Waits for the end; true when the program ended normally in time.
    bool Finished(int ms) {
        const bool finished = process.waitForFinished(ms);
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return finished && process.exitStatus() == QProcess::NormalExit;
    }
};
