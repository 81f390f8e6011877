// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Gives the calling thread, and the programs it starts from then on, a mount
// namespace of its own in which /etc/resolv.conf and /etc/nsswitch.conf are
// the contents given (written into `directory`, which must outlive their
// use). Returns an empty text, or what went wrong.
QString UseResolverFiles(const QString& directory, const QByteArray& resolvConf,
                         const QByteArray& nsswitchConf);
