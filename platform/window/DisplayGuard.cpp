// SPDX-License-Identifier: MIT
#include "platform/window/DisplayGuard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <string>
#include <unistd.h>

namespace {

// What Qt's platform plugins say just before they exit on a broken
// connection; nothing else tells the program.
constexpr const char* kBrokenConnections[] = {
    "The X11 connection broke",
    "The Wayland connection broke",
};

struct Held {
    QtMsgType type;
    QByteArray category;
    QString message;
};

QtMessageHandler gNext = nullptr;
const char* gCategory = "default";
const char* gPrefix = "";
void (*gBeforeExit)() = nullptr;
bool gStarting = true;
QList<Held> gHeld;

bool IsPlatformMessage(const QMessageLogContext& context) {
    return context.category != nullptr && qstrncmp(context.category, "qt.qpa", 6) == 0;
}

void Forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gNext)
        gNext(type, context, message);
}

[[noreturn]] void End(int status, const std::string& line) {
    // Through the handler below, not through Qt: this runs inside Qt's own
    // message output, and the category's filter must not hide the end.
    const QMessageLogContext context(nullptr, 0, nullptr, gCategory);
    Forward(QtInfoMsg, context, QString::fromStdString(gPrefix + line));
    if (gBeforeExit)
        gBeforeExit();
    // Straight out: Qt is in the middle of failing, and nothing of it may run on.
    _exit(status);
}

void Guard(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gStarting) {
        if (type == QtFatalMsg)
            End(DisplayGuard::kCannotStart,
                "the display " + DisplayGuard::NamedDisplay() + " cannot be opened");
        if (IsPlatformMessage(context)) {
            gHeld.append({type, QByteArray(context.category), message});
            return;
        }
    } else {
        for (const char* broken : kBrokenConnections) {
            if (message.startsWith(QLatin1String(broken)))
                End(DisplayGuard::kDisplayLost,
                    "the connection to the display " + DisplayGuard::NamedDisplay() + " broke");
        }
    }
    Forward(type, context, message);
}

} // namespace

namespace DisplayGuard {

void Install(const char* category, const char* prefix, void (*beforeExit)()) {
    gCategory = category;
    gBeforeExit = beforeExit;
    gPrefix = prefix;
    gStarting = true;
    gNext = qInstallMessageHandler(Guard);
}

void Started() {
    gStarting = false;
    for (const Held& held : std::as_const(gHeld)) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        Forward(held.type, context, held.message);
    }
    gHeld.clear();
}

std::string NamedDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool wayland = platform.startsWith("wayland") ||
                         (platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
                          !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
    if (wayland) {
        const QByteArray name = qgetenv("WAYLAND_DISPLAY");
        return "\"" + (name.isEmpty() ? std::string("wayland-0") : name.toStdString()) +
               "\" (Wayland)";
    }
    const QByteArray name = qgetenv("DISPLAY");
    return name.isEmpty() ? std::string("(none named)") : name.toStdString() + " (X11)";
}

} // namespace DisplayGuard
