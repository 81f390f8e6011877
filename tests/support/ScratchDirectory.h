// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

// An empty temporary directory that is the working directory for as long as
// this object lives, so that the clock reads only the configuration files a
// test writes into it.
class ScratchDirectory {
public:
    ScratchDirectory() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchDirectory() { QDir::setCurrent(previous_); }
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
};
