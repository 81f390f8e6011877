// SPDX-License-Identifier: MIT
#include "platform/window/WindowIcon.h"

QIcon WindowIcon(const QString& name, const QPixmap& own) {
    // Without a desktop's platform theme Qt names no icon theme and finds
    // none; hicolor is the one every theme falls back on, and where a
    // package puts its icons.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon icon(own);
    const QIcon themed = QIcon::fromTheme(name);
    for (const QSize& size : themed.availableSizes()) {
        if (size == own.size())
            continue;
        const QPixmap drawn = themed.pixmap(size);
        // A theme may draw a smaller picture than asked where it has none.
        if (drawn.size() == size)
            icon.addPixmap(drawn);
    }
    return icon;
}
