// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// The lines of one logging category, for as long as this lives.
class CapturedLog {
public:
    explicit CapturedLog(const char* category) : category_(category) {
        current_ = this;
        previous_ = qInstallMessageHandler(Handle);
    }
    ~CapturedLog() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }

    QStringList lines;
    QStringList warnings; // those of the lines at warning level or above

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (current_ && context.category && current_->category_ == context.category) {
            current_->lines << text;
            if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
                current_->warnings << text;
        } else if (current_)
            current_->previous_(type, context, text);
    }

    static inline CapturedLog* current_ = nullptr;
    QByteArray category_;
    QtMessageHandler previous_ = nullptr;
};
