// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

// An empty temporary directory that is the working directory for as long as
// this object lives, so that the clock reads only the configuration files a
// test writes into it. It holds the clock's state too (XDG_STATE_HOME), so
// that no test's clock knows the server another test's clock found.
class ScratchDirectory {
public:
    ScratchDirectory()
        : previous_(QDir::currentPath()), previousState_(qgetenv("XDG_STATE_HOME")),
          hadState_(qEnvironmentVariableIsSet("XDG_STATE_HOME")) {
        QDir::setCurrent(dir_.path());
        qputenv("XDG_STATE_HOME", Path("state").toLocal8Bit());
    }
    ~ScratchDirectory() {
        QDir::setCurrent(previous_);
        if (hadState_)
            qputenv("XDG_STATE_HOME", previousState_);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    QString Path(const QString& name) const { return dir_.filePath(name); }

    bool Write(const QString& name, const QByteArray& content) const {
        QFile file(Path(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    bool MakeDirectory(const QString& name) const { return QDir(dir_.path()).mkdir(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
    QByteArray previousState_;
    bool hadState_ = false;
};
