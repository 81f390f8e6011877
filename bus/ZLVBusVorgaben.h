// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"

// What the clock uses when its configuration does not say otherwise: the
// server on this machine at the bus's usual port, found by discovery. The
// fields start with them and the window's creation assigns them again.
constexpr const char* kZLVBusServerVorgabe = "127.0.0.1";
constexpr const char* kZLVBusPortVorgabe = "50099";
constexpr TZLVBusModus kZLVBusModusVorgabe = zmUdp;
