// SPDX-License-Identifier: MIT
#pragma once

#include "bench/reply_flood/FarSide.h"

// The discovery flood's scenarios. Each prints what it saw and adds its rows
// to the far side's table; false when it could not be set up.

// a. Forged replies from a dead address while the real server answers; then
// the server ends and listens again at once, the forgery going on.
bool RunForgeryBesideServer(FarSide& far);

// a'. The forger answers the clock's first probe before the server does.
bool RunForgerFirst(FarSide& far);

// b. Replies at line rate while the clock searches, no server answering.
bool RunFloodWhileSearching(FarSide& far, int floodSeconds);

// c. The same flood while the clock is connected to the real server.
bool RunFloodWhileConnected(FarSide& far, int floodSeconds);
