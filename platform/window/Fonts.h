// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QString>

// The font of the family whose character cell (ascent + descent) is
// cellHeight pixels high: the largest pixel size that does not exceed it.
QFont FontWithCellHeight(const QString& family, int cellHeight, bool bold);
