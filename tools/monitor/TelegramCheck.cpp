// SPDX-License-Identifier: MIT
#include "tools/monitor/TelegramCheck.h"

namespace {

// Recognises telegrams by their exact bytes and does the time-of-day arithmetic for clock
// telegrams. Classify compares a whole telegram with the patterns of its dialect and has
// SecondOfDay read the time; that second is in the form LatenessMicros and SecondsAfter take. Both
// of these wrap a difference at half a day. The functions keep no state, so they can be called in
// any order.
constexpr int kSecondsPerDay = 86400;
constexpr qint64 kMicrosPerDay = qint64{kSecondsPerDay} * 1000000;

// "hh:mm:ss" with each number in range, as seconds of the day; -1 otherwise.
int SecondOfDay(const QByteArray& text) {
    // The length is checked first, so the fixed positions read below exist.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return -1;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        const char high = text[i * 3];
        const char low = text[i * 3 + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9')
            return -1;
        parts[i] = (high - '0') * 10 + (low - '0');
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return -1;
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

} // namespace

TelegramInfo Classify(const QByteArray& telegram, Dialect dialect) {
    const bool alt = dialect == Dialect::Alt;
    const QByteArray logOn =
        alt ? QByteArray("009201UHR") + QByteArray(11, ' ') : QByteArray("ID:UHR,Uhr\r\n");
    if (telegram == logOn)
        return {TelegramKind::LogOn};
    const QByteArray head = alt ? "9991" : "UHR:";
    if (!telegram.startsWith(head))
        return {TelegramKind::Other};
    const QByteArray tail = alt ? QByteArray(8, ' ') : QByteArray("\r\n");
    // On a short telegram mid() yields fewer than 8 bytes, which SecondOfDay answers with -1.
    const int second = SecondOfDay(telegram.mid(head.size(), 8));
    // The exact size puts the tail directly after the time. In ALT that is 4 + 8 + 8 = 20 bytes,
    // in NEU 4 + 8 + 2 = 14.
    if (telegram.size() != head.size() + 8 + tail.size() || !telegram.endsWith(tail) || second < 0)
        return {TelegramKind::Malformed};
    return {TelegramKind::Clock, second};
}

const char* KindName(TelegramKind kind) {
    switch (kind) {
    case TelegramKind::LogOn:
        return "log-on";
    case TelegramKind::Clock:
        return "clock";
    case TelegramKind::Malformed:
        return "malformed";
    case TelegramKind::Other:
        break;
    }
    return "other";
}

qint64 LatenessMicros(int namedSecondOfDay, qint64 receivedMicrosOfDay) {
    // Second 86399 received 0.5 s after midnight gives -86398.5 s, which a day added turns into
    // 1.5 s late. One correction is enough while both arguments lie within one day.
    qint64 micros = receivedMicrosOfDay - qint64{namedSecondOfDay} * 1000000;
    if (micros >= kMicrosPerDay / 2)
        micros -= kMicrosPerDay;
    else if (micros < -kMicrosPerDay / 2)
        micros += kMicrosPerDay;
    return micros;
}

double LatenessMs(int namedSecondOfDay, qint64 receivedMicrosOfDay) {
    return LatenessMicros(namedSecondOfDay, receivedMicrosOfDay) / 1000.0;
}

int SecondsAfter(int previousSecondOfDay, int secondOfDay) {
    // The remainder keeps the sign of the difference, so both ends need folding: from 86399 to 0
    // is -86399, which becomes 1.
    int delta = (secondOfDay - previousSecondOfDay) % kSecondsPerDay;
    if (delta >= kSecondsPerDay / 2)
        delta -= kSecondsPerDay;
    else if (delta < -kSecondsPerDay / 2)
        delta += kSecondsPerDay;
    return delta;
}

QString TimeOfDayText(qint64 microsOfDay) {
    // Cuts off the microseconds instead of rounding, so the text never runs ahead into the next
    // second: 3723004999 gives 01:02:03.004.
    const qint64 ms = microsOfDay / 1000;
    return QString("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QChar('0'))
        .arg(ms / 60000 % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'));
}

QString Escaped(const QByteArray& telegram) {
    QString text;
    for (const char c : telegram) {
        // Where char is signed, a byte such as 0xFC would be negative and would not print as two
        // hex digits.
        const auto byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a literal backslash followed by r distinct from an escaped
        // CR.
        if (byte == '\\')
            text += "\\\\";
        else if (byte == '\r')
            text += "\\r";
        else if (byte == '\n')
            text += "\\n";
        else if (byte == '\t')
            text += "\\t";
        else if (byte >= 0x20 && byte < 0x7f)
            text += QChar(byte);
        else
            text += QString("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}
