// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

// Watches for application-modal message boxes while a test runs code that
// opens them: records the caption and text of each box it finds and, unless
// told to keep it open, presses its button. Checks every few milliseconds.
class MessageBoxWatcher : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
    };

    MessageBoxWatcher();

    // Called once for every box when it is first seen, before it is closed;
    // returning false keeps it open until CloseAll().
    std::function<bool(const Box&)> onBox = [](const Box&) { return true; };

    const std::vector<Box>& seen() const { return seen_; }
    // The number of message boxes open right now.
    static int OpenBoxes();
    static void CloseAll();

private:
    void Poll();

    QTimer poll_;
    std::vector<Box> seen_;
};
