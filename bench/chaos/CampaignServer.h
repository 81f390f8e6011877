// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <map>
#include <memory>

// The bus server of the fault campaign, on plain sockets so that each fault
// is exactly what the system does: it listens on every address at one port,
// frames what each connection sends into telegrams and hands them on with
// the time they were read. Its receive buffers are small, so a connection it
// stops reading shows the clock a zero window within a few telegrams.
class CampaignServer {
public:
    struct Telegram {
        int connection = 0; // counted from 1, in the order of acceptance
        TelegramInfo info;
        qint64 receivedMicros = 0; // local time of day, as the monitor counts it
        // It waited in this server's own receive queue while the server did
        // not read: when it arrived is not known, so its lateness is not.
        bool heldByServer = false;
    };

    CampaignServer() = default;
    ~CampaignServer();
    CampaignServer(const CampaignServer&) = delete;
    CampaignServer& operator=(const CampaignServer&) = delete;

    // Returns an empty text, or what went wrong.
    QString Listen(quint16 port);
    // Stops listening and closes every connection, as a server that ends.
    void StopListening();
    QString ListenAgain() { return Listen(port_); }

    // What the server does to connections, new ones included, while set.
    void SetClosing(bool closing);     // closes them in order
    void SetResetting(bool resetting); // resets them
    void SetReading(bool reading);     // false: leaves what arrives unread
    // Closes every open connection in order.
    void CloseAll();

    std::function<void(const Telegram&)> onTelegram;
    std::function<void(int connection)> onConnection;

private:
    // A notifier may end its connection from its own signal: it goes later.
    struct LaterDelete {
        void operator()(QSocketNotifier* notifier) const {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    };
    using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;

    struct Connection {
        UniqueFd fd;
        Notifier readable;
        TelegramFramer framer{Dialect::Neu};
    };

    void Accept();
    void Read(int id, bool held, qsizetype limit = -1);
    void End(int id, bool reset);

    quint16 port_ = 0;
    UniqueFd listener_;
    Notifier acceptable_;
    std::map<int, Connection> connections_;
    int accepted_ = 0;
    bool closing_ = false;
    bool resetting_ = false;
    bool reading_ = true;
};
