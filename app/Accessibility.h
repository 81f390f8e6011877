// SPDX-License-Identifier: MIT
#pragma once

// What a screen reader is told of the clock's window: a window named by its
// title, the time display named as the time with the current time as its
// value, and the status line as a status bar named for the bus link, its
// text the link's state. Installed once, before the window is made.
void InstallAccessibility();

// The accessible names the window gives its parts.
inline constexpr const char* kUhrzeitName = "Uhrzeit";
inline constexpr const char* kStatusName = "Verbindung zum ZLV-Bus";
