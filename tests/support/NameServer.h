// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

// A name server of the test's own on UDP port 53: it stays silent, answers
// every A query with one address, says the name does not exist, or that it
// cannot answer now (a server failure). Just
// enough of the wire format for the system's resolver:
//
//   header    id(2) flags(2) qdcount(2) ancount(2) nscount(2) arcount(2)
//   question  name as length-prefixed labels, 0; type(2) class(2)
//   answer    pointer to the question's name (C0 0C), type A, class IN,
//             ttl(4), length 4, the address
class NameServer {
public:
    enum class Mode { Silent, Answer, NotFound, Failure };

    NameServer() {
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram query = socket_.receiveDatagram();
                ++queries;
                const QByteArray reply = Reply(query.data());
                if (!reply.isEmpty())
                    socket_.writeDatagram(reply, query.senderAddress(),
                                          static_cast<quint16>(query.senderPort()));
            }
        });
    }

    bool Listen(const QHostAddress& address = QHostAddress::LocalHost) {
        return socket_.bind(address, 53);
    }

    Mode mode = Mode::Silent;
    QHostAddress address{QHostAddress::LocalHost};
    int queries = 0;

private:
    static constexpr int kHeaderSize = 12;
    static constexpr quint16 kTypeA = 1;
    static constexpr quint16 kClassIn = 1;
    static constexpr quint16 kRcodeServerFailure = 2;
    static constexpr quint16 kRcodeNameError = 3;

    QByteArray Reply(const QByteArray& query) const {
        if (mode == Mode::Silent || query.size() < kHeaderSize)
            return {};
        qsizetype end = kHeaderSize; // behind the question's name
        while (end < query.size() && query[end] != 0)
            end += 1 + static_cast<unsigned char>(query[end]);
        end += 1 + 4;
        if (end > query.size())
            return {};
        const quint16 type = qFromBigEndian<quint16>(query.constData() + end - 4);
        const bool answered = mode == Mode::Answer && type == kTypeA;

        QByteArray reply = query.left(end);
        const quint16 recursionDesired = qFromBigEndian<quint16>(query.constData() + 2) & 0x0100;
        const quint16 rcode = mode == Mode::NotFound  ? kRcodeNameError
                              : mode == Mode::Failure ? kRcodeServerFailure
                                                      : 0;
        const quint16 flags = 0x8000 | 0x0400 | 0x0080 | recursionDesired | rcode;
        qToBigEndian<quint16>(flags, reply.data() + 2);
        qToBigEndian<quint16>(1, reply.data() + 4);
        qToBigEndian<quint16>(answered ? 1 : 0, reply.data() + 6);
        qToBigEndian<quint16>(0, reply.data() + 8);
        qToBigEndian<quint16>(0, reply.data() + 10);
        if (answered) {
            char record[16] = {'\xC0', '\x0C'};
            qToBigEndian<quint16>(kTypeA, record + 2);
            qToBigEndian<quint16>(kClassIn, record + 4);
            qToBigEndian<quint32>(0, record + 6);
            qToBigEndian<quint16>(4, record + 10);
            qToBigEndian<quint32>(address.toIPv4Address(), record + 12);
            reply.append(record, sizeof record);
        }
        return reply;
    }

    QUdpSocket socket_;
};
