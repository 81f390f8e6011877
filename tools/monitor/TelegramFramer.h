// SPDX-License-Identifier: MIT
#pragma once

#include "tools/monitor/Dialect.h"

#include <QByteArray>
#include <QList>

// Cuts the byte stream of one connection into telegrams: at each CR LF (kept
// on the telegram) in dialect NEU, every 20 bytes in dialect ALT. Bytes that
// do not end a telegram yet wait for the next chunk; a NEU line that grows
// past kMaxLine without its line end is handed on as it is, so that a peer
// sending no line end cannot make the monitor hold more than that.
class TelegramFramer {
public:
    static constexpr qsizetype kAltLength = 20;
    static constexpr qsizetype kMaxLine = 1024;

    explicit TelegramFramer(Dialect dialect) : dialect_(dialect) {}

    QList<QByteArray> Feed(const QByteArray& bytes);
    // Forgets a partial telegram, as at the end of a connection.
    void Reset() { pending_.clear(); }
    qsizetype Pending() const { return pending_.size(); }

private:
    Dialect dialect_;
    QByteArray pending_;
};
