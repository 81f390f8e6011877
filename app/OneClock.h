// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What makes two starts of the clock the same clock: the configuration file
// it reads (as an absolute path, whether the file is there or not), the
// user and the display. Two clocks of one configuration would both log on
// to the one server, which takes one clock: the hidden one connected, the
// one in front saying "ZLV-Bus aus!" for ever. Clocks of other files may
// run side by side.
//
// Empty where the clock has no display of its own to share (the offscreen
// platform: every such start is a clock apart).
std::string OneClockKey(const std::string& argument);
