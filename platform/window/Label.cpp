// SPDX-License-Identifier: MIT
#include "platform/window/Label.h"

#include "platform/window/QtText.h"

// Shows a caption as plain text without margin or indent and resizes the label each time
// SetCaption changes it.
TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
}

std::string TLabel::Caption() const {
    return ToBytes(text());
}

void TLabel::SetCaption(const std::string& caption) {
    setText(ToQString(caption));
    adjustSize();
}
