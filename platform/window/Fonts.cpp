// SPDX-License-Identifier: MIT
#include "platform/window/Fonts.h"

#include <QFontMetrics>

// Steps the pixel size down from cellHeight until the measured height fits; a cellHeight below 2
// sets no size.
QFont FontWithCellHeight(const QString& family, int cellHeight, bool bold) {
    QFont font(family);
    font.setBold(bold);
    for (int pixels = cellHeight; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    return font;
}
