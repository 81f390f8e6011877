// SPDX-License-Identifier: MIT
#include "tools/monitor/TelegramFramer.h"

// Appends the chunk to pending_, cuts off each telegram that is now complete and keeps the rest
// for the next call, so the result does not depend on how the stream was split into chunks.
QList<QByteArray> TelegramFramer::Feed(const QByteArray& bytes) {
    QList<QByteArray> telegrams;
    pending_ += bytes;
    qsizetype start = 0;
    if (dialect_ == Dialect::Alt) {
        for (; pending_.size() - start >= kAltLength; start += kAltLength)
            telegrams << pending_.mid(start, kAltLength);
    } else {
        for (;;) {
            const qsizetype end = pending_.indexOf("\r\n", start);
            const qsizetype limit = start + kMaxLine;
            // The limit includes the CR LF: an end at offset 1022 still fits, one at 1023 gets the
            // line cut.
            if (end >= 0 && end + 2 <= limit) {
                telegrams << pending_.mid(start, end + 2 - start);
                start = end + 2;
            } else if (pending_.size() >= limit) {
                telegrams << pending_.mid(start, kMaxLine);
                start = limit;
            } else {
                break;
            }
        }
    }
    pending_.remove(0, start);
    return telegrams;
}
