// SPDX-License-Identifier: MIT
#include "tools/monitor/PeerAddress.h"

#include <algorithm>

namespace {

// ::ffff:a.b.c.d. Qt's own test takes "::" for 0.0.0.0 too, which would
// write an IPv6 socket listening on every address as an IPv4 one.
bool IsIPv4Mapped(const QHostAddress& address) {
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    return std::all_of(bytes.c, bytes.c + 10, [](quint8 byte) { return byte == 0; }) &&
           bytes.c[10] == 0xFF && bytes.c[11] == 0xFF;
}

} // namespace

QString AddressWithPort(const QHostAddress& address, quint16 port) {
    const QString portText = ":" + QString::number(port);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString() + portText;
    if (IsIPv4Mapped(address))
        return QHostAddress(address.toIPv4Address()).toString() + portText;
    return "[" + address.toString() + "]" + portText;
}
