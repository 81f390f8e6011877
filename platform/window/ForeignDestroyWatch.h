// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

// Tells when another program destroys a top-level window of ours on X11,
// where any client may destroy any window. Qt takes no note of it: the
// widget lives on with nothing behind it, and a program whose only window
// that was runs on unseen for good.
//
// The X server reports it as a DestroyNotify to the clients that selected
// structure notifications on the window, as Qt does for each top-level
// window, and Qt hands every event to the native event filters first. A
// window that Qt destroys itself has no id left by the time its event
// comes, so only a destroy from elsewhere counts. Elsewhere than on X11 no
// such events come, and the watch does nothing.
class ForeignDestroyWatch : public QAbstractNativeEventFilter {
public:
    // Installed on the application for as long as the watch lives.
    explicit ForeignDestroyWatch(const QWidget& window);
    ~ForeignDestroyWatch() override;
    ForeignDestroyWatch(const ForeignDestroyWatch&) = delete;
    ForeignDestroyWatch& operator=(const ForeignDestroyWatch&) = delete;

    // Runs from the message loop when the window was destroyed.
    std::function<void()> OnDestroyed;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    const QWidget& window_;
};
