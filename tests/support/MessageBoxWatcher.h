// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

// Watches for application-modal message boxes while a test runs code that
// opens them: records the caption and text of each box as it is shown and,
// unless told to keep it open, presses its button.
class MessageBoxWatcher : public QObject {
public:
    struct Box {
        QString caption;
        QString text;
    };

    MessageBoxWatcher();
    ~MessageBoxWatcher() override;

    // Called once for every box when it is first seen, before it is closed;
    // returning false keeps it open until CloseAll().
    std::function<bool(const Box&)> onBox = [](const Box&) { return true; };

    const std::vector<Box>& seen() const { return seen_; }
    // The number of message boxes open right now.
    static int OpenBoxes();
    static void CloseAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Poll();

    std::vector<Box> seen_;
};
