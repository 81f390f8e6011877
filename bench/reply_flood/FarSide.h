// SPDX-License-Identifier: MIT
#pragma once

#include "bench/reply_flood/DiscoveringClock.h"
#include "tests/support/SecondHost.h"
#include "tests/support/ZNResponder.h"
#include "tools/monitor/Monitor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <memory>
#include <netinet/in.h>
#include <vector>

// What the discovery flood's scenarios share: the far host with the monitor
// as the bus server, the discovery responder and the flood's sockets, and
// the table of figures they fill.

// The address no host holds: nothing answers its neighbour requests, so an
// attempt there hangs until the clock gives it up.
inline constexpr const char* kDeadAddress = "10.77.0.9";

// What the monitor says, as it happens.
struct MonitorWatch {
    QElapsedTimer since;               // the clock's start
    std::vector<qint64> connectedAtMs; // each connection it accepted
    int disconnections = 0;
};

// One row of the table at the end, with its mark where it has one. A mark
// on a count (attempts, a connection kept, the clock still running) is a
// verdict, and a miss fails the bench; a mark on a time or a share of the
// processor is a target to read, which a loaded machine may miss.
struct Row {
    QString scenario;
    QString figure;
    QString measured;
    QString bar; // empty: no mark, the figure is for reading
    bool met = true;
    bool verdict = false; // the mark is on a count
};

class FarSide {
public:
    ~FarSide();
    // Makes the host, starts the monitor and the responder there and opens
    // the flood's sockets; an empty text, or what went wrong.
    QString Create();
    // The monitor as the bus server there again, at the port it had.
    QString ServeAgain();

    SecondHost host;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<ZNResponder> responder;
    // Told of the monitor's connections while a scenario runs.
    MonitorWatch* watch = nullptr;
    int forgedSocket = -1; // sends from kDeadAddress
    int plainSocket = -1;  // sends from the far host's own address
    quint16 closedPort = 0;
    QByteArray serverReply;  // names the monitor's port
    QByteArray refusedReply; // names closedPort
    std::vector<Row> rows;

private:
    QString Serve(quint16 port);
};

// One scenario's clock and what the monitor saw of it: started with the
// responder answering `reply` (empty: not at all) until its first probe is
// heard. Leaves the monitor's watch when it ends.
class Scenario {
public:
    explicit Scenario(FarSide& far) : far_(far) {}
    ~Scenario() { far_.watch = nullptr; }
    // False, with `name` and the reason on standard error, when the clock
    // did not start or sent no probe.
    bool Start(const QByteArray& reply, const char* name);

    MonitorWatch seen;
    DiscoveringClock clock;
    sockaddr_in clockAt{}; // where its probes come from

private:
    FarSide& far_;
};

// Runs the event loop for `ms`, measured here: a coarse single-shot timer
// may end a long wait early by a twentieth.
void Idle(int ms);

QString Number(double value, int decimals = 0);
QString Seconds(qint64 ms);

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    explicit Percentiles(const std::vector<double>& values);
};

// Prints the table; how many verdicts it missed.
int PrintTable(const std::vector<Row>& rows);
