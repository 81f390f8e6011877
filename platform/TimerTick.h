// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// Runs a timer's tick handler. An exception that escapes it never reaches Qt's
// event dispatch: it goes to the application's error display, and the timer
// stays as the handler left it.
void RunTickHandler(const std::function<void()>& handler);
