// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Gives the calling thread, and the programs it starts from then on, a mount
// namespace of its own in which /etc/resolv.conf and /etc/nsswitch.conf are
// the contents given (written into `directory`, which must outlive their
// use), and /etc/hosts too when `hosts` is not null: then WriteHosts()
// changes it while the test runs. Returns an empty text, or what went wrong.
QString UseResolverFiles(const QString& directory, const QByteArray& resolvConf,
                         const QByteArray& nsswitchConf, const QByteArray& hosts = {});

// Rewrites the hosts file that UseResolverFiles() put in place; the next
// lookup reads it.
bool WriteHosts(const QString& directory, const QByteArray& hosts);
