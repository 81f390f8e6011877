// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QSize>

// Where the time display goes in a client area of any size: centred above
// the status bar, which is docked to the bottom edge.
//
// With the font the layout was made with (or one of the same metrics) the
// display keeps the layout's place at the layout's size, 56, 0, and moves
// by half of what the window grew, so that it stays where the layout
// centred it. With a font of other widths (a system without the
// metric-compatible family), its own width is centred instead: kept at 56,
// a wider display would leave a few pixels on its right.
QPoint UhrPlatz(QSize client, QSize display, bool fontOfTheLayout);
