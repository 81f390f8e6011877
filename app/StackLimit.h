// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// A stack limit far below the usual 8 MiB (`ulimit -s 80` in a session's
// start script) made the clock crash at start before it could say a word:
// Qt's start alone goes deeper than 80 KiB. The main thread's stack grows
// under the limit in force when it grows, so raising the soft limit at the
// start of main is enough for it; threads take their default size from the
// limit the C library read when the program began, so that default is
// raised with it.
//
// To be called first in main, before Qt and before any thread. Nothing when
// the clock can run; the line to end with when the hard limit keeps the
// stack below what the clock needs.
std::optional<std::string> RaiseStackLimit();
