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

// The extent of the new text is held as the label's fixed size: a label
// whose size cannot change asks its window for no new layout when its text
// changes, which would otherwise cost a pass of the message loop each time.
void TLabel::SetCaption(const std::string& caption) {
    setText(ToQString(caption));
    const QSize extent = sizeHint();
    if (extent != size() || minimumSize() != maximumSize())
        setFixedSize(extent);
}
