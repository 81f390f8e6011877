// SPDX-License-Identifier: MIT
#include "bench/reply_flood/NamespaceCounters.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <map>

// /proc/net/snmp has each protocol's names on one line and its values on the
// next, both beginning with the protocol.
Counters ReadCounters() {
    QFile snmp("/proc/net/snmp");
    Counters counters;
    if (!snmp.open(QIODevice::ReadOnly))
        return counters;
    std::map<QByteArray, long> values;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> numbers = lines[i + 1].simplified().split(' ');
        for (qsizetype k = 1; k < names.size() && k < numbers.size(); ++k)
            values[names[0] + names[k]] = numbers[k].toLong();
    }
    counters.activeOpens = values["Tcp:ActiveOpens"];
    counters.datagramsRead = values["Udp:InDatagrams"];
    counters.bufferDropped = values["Udp:RcvbufErrors"];
    return counters;
}

Counters operator-(const Counters& a, const Counters& b) {
    return {a.activeOpens - b.activeOpens, a.datagramsRead - b.datagramsRead,
            a.bufferDropped - b.bufferDropped};
}
