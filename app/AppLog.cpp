// SPDX-License-Identifier: MIT
#include "app/AppLog.h"

// Defines the two declared categories; the strings are their runtime filter names.
Q_LOGGING_CATEGORY(lcConfig, "velmora.config")
Q_LOGGING_CATEGORY(lcClock, "velmora.clock")
