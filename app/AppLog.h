// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// The operator's log beside the window: what the clock started with
// (velmora.config) and what it notices of the system clock (velmora.clock).
// The bus link logs in velmora.bus (bus/LinkLog.h).
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcClock)
