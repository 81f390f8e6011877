// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QUdpSocket>

// The discovery side of the campaign: answers every probe on UDP port 57111
// with the bus server's port while it answers at all, and, while a second
// responder is set, lets one on another address answer first, with a port
// where nothing listens.
class CampaignResponder {
public:
    // Returns an empty text, or what went wrong. Call it inside the server's
    // host, which must own `secondAddress`.
    QString Start(quint16 serverPort, const QHostAddress& secondAddress, quint16 deadPort);

    bool answering = true;
    bool secondResponder = false;
    int probes = 0;

private:
    void Answer();

    QUdpSocket probes_;
    QUdpSocket second_;
    QByteArray reply_;
    QByteArray deadReply_;
};
