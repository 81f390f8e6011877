// SPDX-License-Identifier: MIT
#include "platform/window/Application.h"

#include "platform/Text.h"
#include "platform/time/TimerTick.h"
#include "platform/window/QtText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMessageBox>

namespace {

Application* gCurrent = nullptr;

Q_LOGGING_CATEGORY(lcApp, "velmora.app")
// One line for every message box shown, and nothing else: tools that watch
// the clock count them.
Q_LOGGING_CATEGORY(lcBox, "velmora.box")

// Posted when the main window has accepted its close; taking it from the queue
// terminates the application.
const QEvent::Type kQuitRequest = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

Application::Application(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
    gCurrent = this;
    // An exception out of a timer's tick goes to this object's error display.
    SetTickErrorDisplay([this](const std::string& text) { ShowException(text); });
    // The application ends when its main window closes, not when the last
    // window of any kind does (an error box is a window too).
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() {
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    if (gCurrent == this) {
        gCurrent = nullptr;
        SetTickErrorDisplay({});
    }
}

Application* Application::Current() {
    return gCurrent;
}

std::string Application::ParamStr(std::size_t index) const {
    return index < arguments_.size() ? arguments_[index] : std::string();
}

void Application::SetTitle(const std::string& title) {
    title_ = title;
    // Not the display name: Qt would append that to every window caption.
    QCoreApplication::setApplicationName(ToQString(title));
}

void Application::SetMainWindow(QWidget* window) {
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    if (mainWindow_)
        mainWindow_->installEventFilter(this);
}

void Application::BringMainWindowToFront(const std::string& activationToken) {
    if (!mainWindow_)
        return;
    // Qt's Wayland platform asks the compositor to activate the window with
    // the token it finds here.
    if (!activationToken.empty())
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void Application::Run() {
    if (mainWindow_ && !terminated_)
        mainWindow_->show();
    QEventLoop loop;
    mainLoop_ = &loop;
    if (!terminated_)
        loop.exec();
    mainLoop_ = nullptr;
}

void Application::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::WaitAndProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void Application::Terminate() {
    QCoreApplication::postEvent(this, new QEvent(kQuitRequest));
}

void Application::customEvent(QEvent* event) {
    if (event->type() != kQuitRequest)
        return;
    terminated_ = true;
    if (mainLoop_)
        mainLoop_->exit(0);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (watched != mainWindow_ || event->type() != QEvent::Close)
        return false;
    // Let the window decide first; only a close it accepts ends the application.
    watched->event(event);
    if (event->isAccepted())
        Terminate();
    return true;
}

void Application::ShowException(const std::string& text) {
    // A second box while one is open would nest its modal loop inside the
    // first; an error repeated on every tick would stack boxes without end.
    if (errorBoxOpen_) {
        qCWarning(lcApp, "error, not shown while a box is open: %s", text.c_str());
        return;
    }
    // Once the end is asked for, a box would hold it up until someone came.
    if (terminated_) {
        qCWarning(lcApp, "error, not shown as the program ends: %s", text.c_str());
        return;
    }
    qCCritical(lcBox, "error shown in a box: %s", text.c_str());
    errorBoxOpen_ = true;
    QMessageBox box(QMessageBox::Critical, ToQString(title_), ToQString(DisplayText(text)),
                    QMessageBox::Ok, mainWindow_);
    // Error texts carry names and text from files and from the network;
    // shown as rich text, "<" would start markup and a link could be
    // clicked. Shown as plain text, they read as they are.
    box.setTextFormat(Qt::PlainText);
    errorBox_ = &box;
    errorBoxText_ = text;
    box.exec();
    errorBox_ = nullptr;
    errorBoxText_.clear();
    errorBoxOpen_ = false;
}

void Application::WithdrawException(const std::string& text) {
    if (!errorBox_ || errorBoxText_ != text)
        return;
    qCInfo(lcApp, "box closed, its error is over: %s", text.c_str());
    errorBox_->done(QMessageBox::Ok);
}

std::string Application::DisplayText(const std::string& text) {
    return ErrorDisplayText(text);
}
