// SPDX-License-Identifier: MIT
#include "bench/season/Season.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

// The connect timer is the phases' to drive: it waits an hour unless a phase
// sets its pace.
Season::Season() : form(clock.Start(zmNeu, "127.0.0.1", "1", 3600 * 1000)) {
    auto tick = form.SekundenTimer.OnTimer;
    form.SekundenTimer.OnTimer = [this, tick](WallClockTimer& sender) {
        ++ticks;
        tick(sender);
    };
    auto datagram = form.UDPZNServerSuche.OnDataAvailable;
    form.UDPZNServerSuche.OnDataAvailable = [this, datagram](TWSocket& sender,
                                                             std::uint16_t error) {
        ++datagramsRead;
        datagram(sender, error);
    };
    TWSocket& client = form.ZLVBusClient;
    auto connected = client.OnSessionConnected;
    client.OnSessionConnected = [this, connected](TWSocket& sender, std::uint16_t error) {
        ++(error == 0 ? connects : connectErrors);
        connected(sender, error);
        Forget();
    };
    auto closed = client.OnSessionClosed;
    client.OnSessionClosed = [this, closed](TWSocket& sender, std::uint16_t error) {
        ++losses;
        closed(sender, error);
        Forget();
    };
}

// What the test harness keeps of every attempt would grow here, where the
// clock's own memory is measured.
void Season::Forget() {
    clock.statusLog.clear();
    clock.attemptsEndedMs.clear();
}

bool Pump(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer wall;
    wall.start();
    // Wakes the wait now and then, so that the limit is seen without events.
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (wall.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(int milliseconds) {
    QElapsedTimer wall;
    wall.start();
    Pump([&] { return wall.elapsed() >= milliseconds; }, milliseconds + 1000);
}
