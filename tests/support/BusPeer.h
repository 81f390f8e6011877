// SPDX-License-Identifier: MIT
#pragma once

#include "app/MainForm.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Plays the bus server on loopback: accepts the clock's connection and keeps
// everything the clock sends.
class BusPeer {
public:
    QTcpSocket* connection = nullptr;
    QByteArray received;

    // Has the window's bus client start a connection to this peer.
    void Dial(TMainForm& form) {
        form.ZLVBusClient.SetAddr("127.0.0.1");
        form.ZLVBusClient.SetPort(std::to_string(Port()));
        form.ZLVBusClient.SetProto("tcp");
        form.ZLVBusClient.Connect();
    }

    // Waits until both ends of the connection are up.
    bool WaitAccepted(TMainForm& form) {
        if (!QTest::qWaitFor(
                [&] { return form.ZLVBusVerbunden() && server_.hasPendingConnections(); }))
            return false;
        connection = server_.nextPendingConnection();
        QObject::connect(connection, &QTcpSocket::readyRead,
                         [this] { received += connection->readAll(); });
        return true;
    }

    bool Accept(TMainForm& form) {
        Dial(form);
        return WaitAccepted(form);
    }

    quint16 Port() {
        if (!server_.isListening())
            server_.listen(QHostAddress::LocalHost, 0);
        return server_.serverPort();
    }

private:
    QTcpServer server_;
};
