// SPDX-License-Identifier: MIT
#include "platform/time/TimerTick.h"

#include "platform/Text.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

TickErrorDisplay& Display() {
    static TickErrorDisplay display;
    return display;
}

void Report(const std::string& text) noexcept {
    try {
        // A copy: the display may replace itself while it shows the text.
        if (const TickErrorDisplay display = Display())
            display(text);
        else
            std::fprintf(stderr, "%s\n", ErrorDisplayText(text).c_str());
    } catch (...) {
        // Out of memory while reporting: nothing sensible is left to do.
    }
}

} // namespace

void SetTickErrorDisplay(TickErrorDisplay display) {
    Display() = std::move(display);
}

void RunTickHandler(const std::function<void()>& handler) {
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& e) {
        Report(e.what());
    } catch (...) {
        Report("Unknown exception");
    }
}
