#pragma once

#include "app/ZLVBusModus.h"

#include <QByteArray>
#include <QList>
#include <QTime>

// Cuts what the clock sent into its telegrams: 20-character records in mode
// ALT, lines ending in CR LF (which stay on the line) in the other modes. A
// rest that is not complete yet is left out.
inline QList<QByteArray> Telegrams(const QByteArray& stream, TZLVBusModus mode) {
    QList<QByteArray> telegrams;
    if (mode == zmAlt) {
        for (qsizetype at = 0; at + 20 <= stream.size(); at += 20)
            telegrams << stream.mid(at, 20);
        return telegrams;
    }
    qsizetype at = 0;
    for (qsizetype end; (end = stream.indexOf("\r\n", at)) >= 0; at = end + 2)
        telegrams << stream.mid(at, end + 2 - at);
    return telegrams;
}

inline QByteArray LogOnTelegram(TZLVBusModus mode) {
    return mode == zmAlt ? QByteArray("009201UHR           ") : QByteArray("ID:UHR,Uhr\r\n");
}

// The time a clock telegram names; invalid for anything else.
inline QTime ClockTelegramTime(const QByteArray& telegram, TZLVBusModus mode) {
    const bool alt = mode == zmAlt;
    const QByteArray head = alt ? "9991" : "UHR:";
    const QByteArray tail = alt ? QByteArray(8, ' ') : QByteArray("\r\n");
    if (telegram.size() != 12 + tail.size() || !telegram.startsWith(head) ||
        !telegram.endsWith(tail))
        return {};
    return QTime::fromString(QString::fromLatin1(telegram.mid(4, 8)), "hh:mm:ss");
}

// True when the stream is one log-on telegram followed by clock telegrams of
// consecutive seconds, at least `clockTelegrams` of them. A clock telegram
// may come right before the log-on: one handled in the same pass of the
// connect wait as the connection's outcome goes out first.
inline bool IsLogOnThenClock(const QByteArray& stream, TZLVBusModus mode, int clockTelegrams) {
    QList<QByteArray> telegrams = Telegrams(stream, mode);
    const qsizetype logOn = telegrams.indexOf(LogOnTelegram(mode));
    if (logOn < 0 || logOn > 1 || telegrams.count(LogOnTelegram(mode)) != 1)
        return false;
    telegrams.removeAt(logOn);
    if (telegrams.size() < clockTelegrams)
        return false;
    QTime previous;
    for (const QByteArray& telegram : telegrams) {
        const QTime time = ClockTelegramTime(telegram, mode);
        if (!time.isValid() || (previous.isValid() && previous.addSecs(1) != time))
            return false;
        previous = time;
    }
    return true;
}
