// SPDX-License-Identifier: MIT
#pragma once

#include "bus/LinkState.h"

#include <optional>
#include <string>

// What assistive clients are told of the bus link: its settled state, once
// each time it changes. The status line itself shows every step as the
// link takes it; while the link is down each failed attempt writes its
// error and then "ZLV-Bus aus!", twice a second, and a screen reader that
// spoke each would say nothing else. Settled means: connected ("ZLV-Bus
// ok!"), a connection lost ("ZLV-Bus aus!"), or an attempt's error number,
// which the "aus" behind each failed attempt does not change.
class LinkAnnouncement {
public:
    // The status line's text to announce for this change of the link, where
    // its settled state changed; nothing where it stays.
    std::optional<std::string> Follow(const LinkState& state);

private:
    std::string announced_;
    bool connected_ = false; // whether a connection was up before this close
};
