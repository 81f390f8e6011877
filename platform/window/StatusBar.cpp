// SPDX-License-Identifier: MIT
#include "platform/window/StatusBar.h"

#include "platform/window/QtText.h"

#include <QTextDocument>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {}

void TStatusBar::AddPanel() {
    auto panel = std::make_unique<QLabel>();
    panel->setTextFormat(Qt::PlainText);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The text never widens the window: what does not fit is cut off.
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(panel.get(), 1);
    panels_.push_back(std::move(panel));
}

std::string TStatusBar::PanelText(int index) const {
    return ToBytes(panels_.at(static_cast<std::size_t>(index))->text());
}

void TStatusBar::SetPanelText(int index, const std::string& text) {
    panels_.at(static_cast<std::size_t>(index))->setText(ToQString(text));
}

void TStatusBar::AnnouncePanel(int index, const std::string& text) {
    // A label with a name of its own raises no name change when its text
    // changes; setting the name raises one.
    panels_.at(static_cast<std::size_t>(index))->setAccessibleName(ToQString(text));
}

void TStatusBar::SetHint(const std::string& text) {
    hint_ = text;
    // The panels have no tooltip of their own: the one of the bar shows
    // wherever the pointer rests on it.
    const QString plain = QString::fromStdString(text);
    setToolTip(Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal));
    // Without a description of its own, the bar would hand the tooltip's
    // markup to assistive clients, and a screen reader would speak the tags.
    setAccessibleDescription(plain);
}
