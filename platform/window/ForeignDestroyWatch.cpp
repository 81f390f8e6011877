// SPDX-License-Identifier: MIT
#include "platform/window/ForeignDestroyWatch.h"

#include <QCoreApplication>
#include <QWidget>
#include <cstdint>

namespace {

// The few bytes of the X protocol that are needed: every event begins with
// its type (the top bit set when another client sent it), and a
// DestroyNotify goes on with the window it was reported to and the window
// destroyed.
constexpr const char* kXcbEvents = "xcb_generic_event_t";
constexpr std::uint8_t kDestroyNotify = 17;

struct DestroyNotifyEvent {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};

} // namespace

ForeignDestroyWatch::ForeignDestroyWatch(const QWidget& window) : window_(window) {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

ForeignDestroyWatch::~ForeignDestroyWatch() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool ForeignDestroyWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                            qintptr* /*result*/) {
    if (eventType != kXcbEvents || message == nullptr)
        return false;
    const auto* event = static_cast<const DestroyNotifyEvent*>(message);
    // A sent event is any client's word, not the server's report.
    if (event->responseType != kDestroyNotify)
        return false;
    // Without a window of its own (not yet made, or destroyed by Qt) the
    // widget has id 0, which no X window has.
    const WId ours = window_.internalWinId();
    if (ours == 0 || event->window != ours)
        return false;
    if (OnDestroyed)
        OnDestroyed();
    return false;
}
