// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>

// Plays the ZN server's discovery side: receives the probes on UDP port 57111
// and, while it has a reply set, answers each probe with it.
class ZNResponder {
public:
    struct Probe {
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
        qint64 atMs = 0;
    };

    explicit ZNResponder(const QHostAddress& address = QHostAddress::AnyIPv4) {
        clock_.start();
        bound_ = socket_.bind(address, 57111);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket_.receiveDatagram();
                probes << Probe{datagram.data(), datagram.senderAddress(),
                                static_cast<quint16>(datagram.senderPort()), clock_.elapsed()};
                if (!reply.isNull())
                    socket_.writeDatagram(reply, datagram.senderAddress(),
                                          static_cast<quint16>(datagram.senderPort()));
            }
        });
    }

    bool Bound() const { return bound_; }

    // What is sent back to every probe from now on; null: no answer.
    QByteArray reply;
    QList<Probe> probes;

private:
    QUdpSocket socket_;
    QElapsedTimer clock_;
    bool bound_ = false;
};
