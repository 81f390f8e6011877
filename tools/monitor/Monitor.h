// SPDX-License-Identifier: MIT
#pragma once

#include "bus/DiscoveryReply.h"
#include "tools/monitor/Dialect.h"
#include "tools/monitor/LineBudget.h"
#include "tools/monitor/ReplyThrottle.h"
#include "tools/monitor/Statistics.h"
#include "tools/monitor/TelegramCheck.h"
#include "tools/monitor/TelegramFramer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <functional>

// Plays the server side of the bus for one clock at a time: accepts its
// connection, frames what it sends, prints one line per telegram with its
// receive time, kind and, for a clock telegram, how late it came after the
// start of the second it names. Optionally answers discovery probes with its
// TCP port. It listens on this machine's loopback unless told an address.
// While a clock is connected, another connection is closed at once and
// printed: a second host or program must not take the bus from the clock
// unseen. A connection that has brought nothing for a while (silentAfterMs)
// is one the clock has given up, and the next connection takes its place;
// one that has brought no clock telegram soon after its accept
// (firstClockWithinMs) is closed, whatever else it sent, so that a program
// that only dribbles bytes cannot hold the bus from the clock. Probes are
// answered at a bounded rate (ReplyThrottle), and the lines for floods of
// datagrams are summarised (LineBudget).
class Monitor : public QObject {
public:
    struct Options {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 50099; // 0: a port the system chooses
        Dialect dialect = Dialect::Neu;
        bool announce = false;
        quint16 discoveryPort = kZNServerSuchePortNummer; // 0: a port the system chooses
        int count = 0; // stop after this many clock telegrams; 0: never
        // The clock sends every second and ends a connection whose telegrams
        // stay unacknowledged for 2.5 s: after 3 s without a byte it has
        // ended this one, or its host is gone.
        int silentAfterMs = 3000;
        // A clock in its default mode finds its server by the probe that
        // only announcing answers: without it, a monitor that no clock has
        // reached after this long says so.
        int hintAfterMs = 5000;
        // A clock sends its first clock telegram within a second of its
        // connect: a connection without one after this long is closed.
        int firstClockWithinMs = 3000;
        // How often the lines not printed one by one are counted.
        int countEveryMs = 5000;
    };

    struct Summary {
        int telegrams = 0;
        int logOns = 0;
        int clockTelegrams = 0;
        int malformed = 0;
        int other = 0;
        int early = 0;
        int late = 0; // more than kLateMs after the start of the second named
        int skippedSeconds = 0;
        int repeated = 0;
        int setBack = 0;
        int connections = 0;
        int refused = 0;            // connections closed because a clock was connected
        int withoutClock = 0;       // closed for bringing no clock telegram in time
        int ignored = 0;            // datagrams no probe, or probes from hosts that cannot connect
        int answered = 0;           // probes
        int unanswered = 0;         // probes that came too fast to be answered
        LatenessHistogram lateness; // of every clock telegram
    };

    // A clock telegram later than this sets the bus back in time: LATE.
    static constexpr double kLateMs = 1000;

    using Print = std::function<void(const QString& line)>;
    // Local wall-clock time of day in microseconds, when bytes arrive.
    using Clock = std::function<qint64()>;

    Monitor(const Options& options, Print print, Clock clock = LocalMicrosOfDay);
    ~Monitor() override;

    // Starts listening (and answering probes); false and a reason otherwise.
    bool Start(QString& error);
    quint16 Port() const { return server_.serverPort(); }
    quint16 DiscoveryPort() const { return discovery_.localPort(); }
    const Summary& Totals() const { return summary_; }
    QString SummaryText() const;
    // Prints how many lines were not printed one by one since the last
    // count, as it is printed every countEveryMs; false when none were.
    bool PrintCounts();

    // Called once the given count of clock telegrams has arrived.
    std::function<void()> onCountReached;
    // Called with the lateness of each clock telegram, for whoever wants
    // every figure and not only the summary's.
    std::function<void(double latenessMs)> onClockTelegram;

    static qint64 LocalMicrosOfDay();

private:
    void Accept();
    // Whether the connection there is a clock that still sends.
    bool Alive() const;
    void Read();
    void Handle(const QByteArray& telegram, qint64 receivedMicros);
    void HintAtTheOtherDialect();
    void Answer();
    // Prints the line when the budget has room for it, else counts it.
    void Say(LineBudget& budget, const QString& line);
    void CloseWithoutClock();
    // Whether a clock at that address can reach the address listened on.
    bool CanReach(const QHostAddress& prober) const;
    // Whether no clock has connected although one in its default mode
    // might be searching.
    bool UnansweredProbesLikely() const;

    Options options_;
    Print print_;
    Clock clock_;
    QTcpServer server_;
    QUdpSocket discovery_;
    QTimer announceHint_;
    QTimer firstClock_; // from the accept to the first clock telegram
    QTimer counts_;     // while lines are counted, not printed
    QElapsedTimer running_;
    qint64 countedSinceMs_ = 0;
    ReplyThrottle throttle_;
    LineBudget ignoredLines_{5, 10000};
    // A clock probes once a second: every one of its probes is printed.
    LineBudget answeredLines_{5, 1000};
    LineBudget unansweredLines_{5, 10000};
    QPointer<QTcpSocket> connection_;
    QElapsedTimer heard_; // since the connection last brought bytes
    TelegramFramer framer_;
    Summary summary_;
    int previousSecond_ = -1;
    // How the connection began, until it is known whether its bytes fit
    // the other dialect better: a clock in the other mode sends nothing
    // this one can read.
    QByteArray connectionStart_;
    int recognisedOnConnection_ = 0; // its log-on and clock telegrams
    int clocksOnConnection_ = 0;
    bool hinted_ = false;
    QString dialectHint_; // the last hint given, for the summary
};
