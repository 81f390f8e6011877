// SPDX-License-Identifier: MIT
#include "platform/TimerTick.h"

#include "platform/Application.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void Report(const std::string& text) noexcept {
    try {
        if (Application* app = Application::Current())
            app->ShowException(text);
        else
            std::fprintf(stderr, "%s\n", Application::DisplayText(text).c_str());
    } catch (...) {
        // Out of memory while reporting: nothing sensible is left to do.
    }
}

} // namespace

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
