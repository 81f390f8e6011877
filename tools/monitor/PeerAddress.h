// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QString>

// An address with its port as a reader expects it: "127.0.0.1:32890", an
// IPv6 address in brackets, "[::1]:32890", so that its colons do not run
// into the port's. An IPv4 address that a socket listening on every address
// reports as IPv4-mapped IPv6 (::ffff:127.0.0.1) is written as the IPv4
// address it is.
QString AddressWithPort(const QHostAddress& address, quint16 port);
