/*
 * Shows captions as plain text, so markup is not interpreted, converting between Latin-1 bytes and
 * Qt's strings.
 */
#include "platform/Label.h"

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
}

std::string TLabel::Caption() const {
    return text().toLatin1().toStdString();
}

void TLabel::SetCaption(const std::string& caption) {
    setText(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
    adjustSize();
}
