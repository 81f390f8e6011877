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
    // What assistive clients are told the panel says, and told once: from
    // the first call on, the panel's own text changes raise no event of
    // their own, and this text is what they hear of the panel.
    void AnnouncePanel(int index, const std::string& text);
    // The tooltip of the whole bar, in UTF-8 as the log is, shown as plain
    // text: a "<" in it starts no markup. Lines end at "\n". Assistive
    // clients get the same text, plain, as the bar's description.
    void SetHint(const std::string& text);
    const std::string& Hint() const { return hint_; }

private:
    std::vector<std::unique_ptr<QLabel>> panels_;
    std::string hint_;
};
