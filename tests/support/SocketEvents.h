// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/WSocket.h"

#include <QStringList>

// Records the events of a socket component in the order they are raised, as
// "connected 0", "closed 10061", "data", together with the state the
// component was in while each handler ran.
struct SocketEvents {
    QStringList log;
    QList<TSocketState> states;

    void Attach(TWSocket& socket) {
        socket.OnSessionConnected = [this](TWSocket& s, std::uint16_t error) {
            Add(s, "connected " + QString::number(error));
        };
        socket.OnSessionClosed = [this](TWSocket& s, std::uint16_t error) {
            Add(s, "closed " + QString::number(error));
        };
    }

    void Add(const TWSocket& socket, const QString& entry) {
        log << entry;
        states << socket.State();
    }
};
