// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <string>

// The system's texts are 8-bit, one byte per character; on screen they are
// shown as Latin-1, so every byte comes back unchanged.
inline QString ToQString(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToBytes(const QString& text) {
    return text.toLatin1().toStdString();
}
