// SPDX-License-Identifier: MIT
#include "platform/window/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "velmora.app")

// What a later start says to the first, in one line:
//     raise <activation token>\n
constexpr const char* kRaise = "raise";
// A first that does not take the request within this long is stuck; the
// later start ends all the same.
constexpr int kRequestMillis = 1000;
// The line never needs more: a token is a few dozen characters.
constexpr qint64 kLineMost = 4096;

// The user's runtime directory, or one of the user's own under /tmp where
// the session has none (a plain ssh login, a cron job).
QString RuntimeDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    const QString own = QDir::tempPath() + "/velmora-" + QString::number(getuid());
    const QByteArray path = QFile::encodeName(own);
    struct stat info {};
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return own;
    // Only a directory of this user's own, closed to others, holds the lock:
    // another user could otherwise hold it and keep the clock from starting.
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return own;
}

} // namespace

SingleInstance::SingleInstance(const std::string& key) : key_(key) {
    if (key.empty())
        return;
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    const QString directory = RuntimeDirectory();
    if (directory.isEmpty())
        return;
    const QString base = directory + "/velmora-" + QString::fromLatin1(hash);
    lockPath_ = QFile::encodeName(base + ".lock").toStdString();
    socketPath_ = QFile::encodeName(base + ".socket").toStdString();
}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close(); // removes the socket; the lock goes with its descriptor
}

bool SingleInstance::Claim() {
    if (lockPath_.empty() && key_.empty())
        return true;
    if (lockPath_.empty()) {
        qCWarning(lcInstance, "no private runtime directory: a second clock with this "
                              "configuration is not kept from starting");
        return true;
    }
    lock_.reset(open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock_.valid()) {
        qCWarning(lcInstance,
                  "%s cannot be opened (%s): a second clock with this configuration "
                  "is not kept from starting",
                  lockPath_.c_str(), std::strerror(errno));
        return true;
    }
    if (flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) {
        server_ = std::make_unique<QLocalServer>();
        // Only this user may ask the clock to come to the front.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(QString::fromStdString(socketPath_));
        if (!server_->listen(QString::fromStdString(socketPath_)))
            qCWarning(lcInstance, "%s: %s: a later start cannot raise this window",
                      socketPath_.c_str(), qPrintable(server_->errorString()));
        QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { OnConnection(); });
        return true;
    }
    lock_.reset();
    QLocalSocket first;
    first.connectToServer(QString::fromStdString(socketPath_));
    if (first.waitForConnected(kRequestMillis)) {
        first.write(QByteArray(kRaise) + ' ' + qgetenv("XDG_ACTIVATION_TOKEN") + '\n');
        first.waitForBytesWritten(kRequestMillis);
        first.disconnectFromServer();
    }
    return false;
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* later = server_->nextPendingConnection()) {
        QObject::connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
        QObject::connect(later, &QLocalSocket::readyRead, later, [this, later] {
            if (!later->canReadLine()) {
                if (later->bytesAvailable() > kLineMost)
                    later->abort();
                return;
            }
            const QByteArray line = later->readLine(kLineMost).trimmed();
            later->disconnectFromServer();
            if (!line.startsWith(kRaise))
                return;
            if (OnRaiseRequest)
                OnRaiseRequest(
                    line.mid(static_cast<qsizetype>(std::strlen(kRaise))).trimmed().toStdString());
        });
    }
}
