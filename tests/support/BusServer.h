// SPDX-License-Identifier: MIT
#pragma once

#include "app/MainForm.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <sys/socket.h>

// Plays the bus server: listens, accepts any number of connections one after
// another and keeps what each of them sent, in the order they came.
class BusServer {
public:
    BusServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* connection = server_.nextPendingConnection()) {
                const int index = static_cast<int>(connections.size());
                connections << connection;
                received << QByteArray();
                if (resetAtOnce)
                    Reset(connection);
                if (closeAtOnce || resetAtOnce) {
                    connection->abort();
                    continue;
                }
                QObject::connect(connection, &QTcpSocket::readyRead, [this, connection, index] {
                    received[index] += connection->readAll();
                });
            }
        });
    }

    // Listens on the address at port, or at a port the system chooses.
    bool Listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0) {
        return server_.listen(address, port);
    }
    quint16 Port() const { return server_.serverPort(); }

    // Stops listening and closes every connection, as a server that ends.
    void Stop() {
        server_.close();
        for (QTcpSocket* connection : connections)
            connection->abort();
    }

    // Stops reading that connection for good, as a server that hangs: what
    // the clock sends stays in the system's buffer until the window is shut.
    void StopReading(int index) {
        QTcpSocket* connection = connections[index];
        QObject::disconnect(connection, &QTcpSocket::readyRead, nullptr, nullptr);
        connection->setReadBufferSize(1);
    }

    // Resets the connection: the clock gets a RST, not an orderly close.
    static void Reset(QTcpSocket* connection) {
        const linger resetOnClose{1, 0};
        setsockopt(static_cast<int>(connection->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                   &resetOnClose, sizeof resetOnClose);
        connection->abort();
    }

    // Has the window's bus client connect here directly, without its
    // connect timer; listens on loopback first if it does not yet.
    void Dial(TMainForm& form) {
        if (!server_.isListening())
            Listen();
        form.ZLVBusClient.SetAddr("127.0.0.1");
        form.ZLVBusClient.SetPort(std::to_string(Port()));
        form.ZLVBusClient.SetProto("tcp");
        form.ZLVBusClient.Connect();
    }
    // Waits until both ends of that connection are up.
    bool WaitAccepted(TMainForm& form) {
        return QTest::qWaitFor([&] { return form.ZLVBusVerbunden() && Accepted() > 0; });
    }
    bool Accept(TMainForm& form) {
        Dial(form);
        return WaitAccepted(form);
    }

    int Accepted() const { return static_cast<int>(connections.size()); }
    QByteArray Last() const { return received.isEmpty() ? QByteArray() : received.last(); }

    // Closes, or resets, every connection as soon as it is accepted.
    bool closeAtOnce = false;
    bool resetAtOnce = false;
    QList<QTcpSocket*> connections;
    QList<QByteArray> received;

private:
    QTcpServer server_;
};
