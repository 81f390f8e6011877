// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <memory>
#include <string>
#include <vector>

// A status bar made of text panels, side by side; the last one takes the
// room that is left.
class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void AddPanel();
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    std::string PanelText(int index) const;
    void SetPanelText(int index, const std::string& text);
    // The tooltip of the whole bar, in UTF-8 as the log is, shown as plain
    // text: a "<" in it starts no markup. Lines end at "\n".
    void SetHint(const std::string& text);
    const std::string& Hint() const { return hint_; }

private:
    std::vector<std::unique_ptr<QLabel>> panels_;
    std::string hint_;
};
