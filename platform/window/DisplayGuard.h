// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A display that cannot be opened, or a connection to it that breaks, ends
// the program with one plain line instead of Qt's abort or its exit from
// deep inside the platform plugin. Qt reports both through its message
// handler first (a fatal message when no platform plugin could start, a
// warning just before it exits on a broken connection), which is where the
// guard takes over.
//
// Install it after the program's own message handler and before the
// QApplication. While the application starts, Qt's platform messages are
// held: on success they are written as they came, on failure only the
// guard's line is.
namespace DisplayGuard {

// Exit statuses, as the manual and the user unit know them.
inline constexpr int kCannotStart = 2; // the display could not be opened
inline constexpr int kDisplayLost = 3; // the connection to the display broke

// The one line goes to the handler that was installed before, as an
// information of `category`, `prefix` before the words of the guard
// ("the display :98 (X11) cannot be opened"); `beforeExit`, where given,
// runs after it and before the program ends (a log written from a thread of
// its own writes the line out).
void Install(const char* category, const char* prefix, void (*beforeExit)() = nullptr);
// The application has started: what was held is written, and from now on
// only a broken connection is the guard's.
void Started();

// The display the platform was to open, as the environment names it.
std::string NamedDisplay();

} // namespace DisplayGuard
