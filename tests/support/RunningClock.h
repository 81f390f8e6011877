// SPDX-License-Identifier: MIT
#pragma once

#include "app/MainForm.h"
#include "platform/window/Application.h"
#include "tests/support/MessageBoxWatcher.h"
#include "tests/support/ScratchDirectory.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

// The clock as the program runs it, for tests of the bus link: the
// application object and the window with its real timers and sockets, started
// in an empty working directory (so with the defaults), then given the bus
// settings before its first connect tick. Keeps the status line after every
// session event of the bus client, when each attempt ended, and the message
// boxes (each one is closed as soon as it is seen).
class RunningClock {
public:
    RunningClock() { app.SetTitle("Velmora"); }

    // Where the once-a-second pace is not the point, a test retries fast, so
    // that it does not wait a second for the first attempt.
    static constexpr int kFastRetryMs = 20;

    TMainForm& Start(TZLVBusModus mode, const std::string& server, const std::string& port,
                     int connectIntervalMs = 1000) {
        form = std::make_unique<TMainForm>();
        form->ConnectTimer.SetInterval(connectIntervalMs);
        app.SetMainWindow(form.get());
        form->ZLVBusModus = mode;
        form->ZLVBusServer = server;
        form->ZLVBusPort = port;
        clock_.start();
        TWSocket& client = form->ZLVBusClient;
        auto connected = client.OnSessionConnected;
        client.OnSessionConnected = [this, connected](TWSocket& sender, std::uint16_t error) {
            connected(sender, error);
            attemptsEndedMs << clock_.elapsed();
            statusLog << Status();
        };
        auto closed = client.OnSessionClosed;
        client.OnSessionClosed = [this, closed](TWSocket& sender, std::uint16_t error) {
            closed(sender, error);
            statusLog << Status();
        };
        return *form;
    }

    // Runs the message loop as the program does, until the window is closed;
    // false when it was still open after the time limit.
    bool RunUntilClosed(int limitMs = 20000) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &app, [this] { app.Terminate(); });
        limit.start(limitMs);
        app.Run();
        return limit.isActive();
    }

    // Runs the connect tick directly, `attempts` times, each to its outcome,
    // where the pace of the timer is not the point; the status texts they
    // wrote.
    QStringList Attempt(int attempts = 1) {
        const qsizetype before = statusLog.size();
        for (int i = 0; i < attempts; ++i)
            form->ConnectTimerTimer(form->ConnectTimer);
        return statusLog.mid(before);
    }
    // What as many failed attempts write: the failure, then "ZLV-Bus aus!".
    static QStringList Failed(const QString& failure, int attempts = 1) {
        QStringList texts;
        for (int i = 0; i < attempts; ++i)
            texts << failure << "ZLV-Bus aus!";
        return texts;
    }

    QString Status() const { return QString::fromStdString(form->Status.PanelText(0)); }
    qint64 ElapsedMs() const { return clock_.elapsed(); }

    ScratchDirectory scratch;
    Application app{{"velmora"}};
    MessageBoxWatcher boxes;
    std::unique_ptr<TMainForm> form;
    QStringList statusLog;
    QList<qint64> attemptsEndedMs;

private:
    QElapsedTimer clock_;
};
