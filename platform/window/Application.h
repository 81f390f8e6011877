// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

class QEventLoop;
class QMessageBox;

// The application object: title, main window, message loop and the default
// error display. Create it once, after the QApplication; Current() finds it.
//
// Closing the main window posts a quit request. Terminated() turns true when
// that request is taken from the queue, wherever that happens (the message
// loop, or a local loop that handles messages while it waits), and the message
// loop ends as soon as control returns to it.
class Application : public QObject {
public:
    // arguments: the command line as the process got it, program name first.
    explicit Application(std::vector<std::string> arguments = {});
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* Current();

    // The command-line argument at index (0 names the program); empty when
    // there is none.
    std::string ParamStr(std::size_t index) const;

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);

    QWidget* MainWindow() const { return mainWindow_; }
    void SetMainWindow(QWidget* window);
    // Shows the main window, restored if it was minimised, in front and
    // active, as far as the window system lets a program do so itself.
    // `activationToken`: one a Wayland compositor handed out for this, or
    // empty.
    void BringMainWindowToFront(const std::string& activationToken);

    // Shows the main window and handles messages until the application is
    // terminated.
    void Run();
    // One pass over the messages that are queued; never blocks.
    void ProcessMessages();
    // Blocks until at least one message arrives, then handles what is queued.
    void WaitAndProcessMessages();
    bool Terminated() const { return terminated_; }
    // Posts the quit request, as closing the main window does.
    void Terminate();

    // The default error display: a modal critical message box with an OK
    // button, captioned with the title, its text shown as plain text. Only
    // one is open at a time: an error raised while one is open is not shown.
    void ShowException(const std::string& text);
    bool ErrorBoxOpen() const { return errorBoxOpen_; }
    // Withdraws an error that has ceased to be so: the box open for exactly
    // this text, as given to ShowException, closes as if its button had
    // been pressed. Nothing happens when no such box is open.
    void WithdrawException(const std::string& text);

    // The text as the error display shows it: with a "." appended when its
    // last character sorts after ".".
    static std::string DisplayText(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    std::vector<std::string> arguments_;
    std::string title_;
    QPointer<QWidget> mainWindow_;
    QEventLoop* mainLoop_ = nullptr;
    bool terminated_ = false;
    bool errorBoxOpen_ = false;
    QPointer<QMessageBox> errorBox_; // the one open, and its text
    std::string errorBoxText_;
};
