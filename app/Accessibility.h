// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// What a screen reader is told of the clock's window: a window named by its
// title; the time display as a label whose name is the time it shows, so
// that focus, a query and a review all say "16:37:05", a label with what it
// is ("Uhrzeit") and the system clock's state as its description; the status
// line as a status bar named for the bus link, its text the link's state.
// Installed once, before the window is made.
void InstallAccessibility();

// What the time display is, for assistive clients. Set as the label's own
// accessible name as well, which keeps the label from raising a name change
// on every second: the clock raises one a minute (AnnounceTimeShown).
inline constexpr const char* kUhrzeitName = "Uhrzeit";
inline constexpr const char* kStatusName = "Verbindung zum ZLV-Bus";

// Tells assistive clients that the time shown changed its minute: a screen
// reader may speak it, or not, as it does for the clocks of a desktop.
void AnnounceTimeShown(QLabel& display);
