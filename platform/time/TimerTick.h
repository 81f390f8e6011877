// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

// Runs a timer's tick handler. An exception that escapes it never reaches Qt's
// event dispatch: it goes to the error display, and the timer stays as the
// handler left it.
void RunTickHandler(const std::function<void()>& handler);

// Where the text of such an exception is shown. The window's application
// object puts its message box here while it lives; without one the text goes
// to standard error. The timers know nothing of windows.
using TickErrorDisplay = std::function<void(const std::string& text)>;
void SetTickErrorDisplay(TickErrorDisplay display);
