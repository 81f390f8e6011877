// SPDX-License-Identifier: MIT
#include "app/LinkAnnouncement.h"

std::optional<std::string> LinkAnnouncement::Follow(const LinkState& state) {
    const std::optional<std::string> shown = StatusText(state);
    if (!shown)
        return std::nullopt;
    const bool wasConnected = connected_;
    connected_ = state.phase == LinkState::Phase::Connected;
    // A close that ends a failed attempt is part of the failure.
    if (state.phase == LinkState::Phase::Closed && !wasConnected)
        return std::nullopt;
    if (*shown == announced_)
        return std::nullopt;
    announced_ = *shown;
    return announced_;
}
