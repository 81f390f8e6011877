// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's icon: the program's own picture, and beside it every size
// the icon theme holds under `name`, so that a task bar, a switcher or a
// scaled screen takes the size it draws instead of scaling 32 pixels. The
// own picture stays the icon of its size, and the whole icon where no theme
// has one (a build that is not installed).
QIcon WindowIcon(const QString& name, const QPixmap& own);
