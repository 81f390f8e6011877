// SPDX-License-Identifier: MIT
#include "tools/monitor/Monitor.h"

#include "platform/net/DatagramSender.h"
#include "tools/monitor/PeerAddress.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>

namespace {

// Answer() compares it with the whole datagram, so a probe with a line end or any other byte added
// counts as ignored.
const QByteArray kProbe = "ZNSERVER?";
const QByteArray kReplyPrefix = "ZNSERVERPORT:";
// How much of a long telegram a line shows.
constexpr qsizetype kShownBytes = 64;
// Said while nothing arrives and the monitor does not answer probes: the
// clock's default mode finds its server by one.
const QString kAnnounceHint = "a clock in its default mode UDP finds its server by a discovery "
                              "probe, which the monitor answers only with --announce";

// For these three no single address can be given as an answer's source. Answer() then leaves the
// source to the system, and Start() lets them pass although Any and AnyIPv6 are not of the IPv4
// protocol.
bool IsEveryAddress(const QHostAddress& address) {
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
           address == QHostAddress::AnyIPv6;
}

// A datagram from the socket with `from` as its source address (IPv4): by
// itself the system would take the address of the card it leaves through.
bool SendFrom(int fd, const QByteArray& data, const QHostAddress& from, const QHostAddress& to,
              quint16 port) {
    // Qt gives IPv4 addresses in host byte order, while in_addr holds them in network order, hence
    // htonl here and for the source. Both addresses must be IPv4, which Start() makes sure of for
    // the one listened on.
    in_addr destination{};
    destination.s_addr = htonl(to.toIPv4Address());
    in_pktinfo source{};
    source.ipi_spec_dst.s_addr = htonl(from.toIPv4Address());
    return SendDatagramVia(
        fd, SocketAddress::IPv4(destination, port),
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())), &source);
}

} // namespace

// Only connects the handlers; the sockets and the hint timer wait for Start().
Monitor::Monitor(const Options& options, Print print, Clock clock)
    : options_(options), print_(std::move(print)), clock_(std::move(clock)),
      framer_(options.dialect) {
    connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    connect(&discovery_, &QUdpSocket::readyRead, this, [this] { Answer(); });
    announceHint_.setSingleShot(true);
    // The timer is not stopped when a clock connects. The condition is looked at when it fires
    // instead, and since summary_.connections never goes down, a clock that came and left again
    // silences the hint too.
    connect(&announceHint_, &QTimer::timeout, this, [this] {
        if (UnansweredProbesLikely())
            print_("no clock has connected yet: " + kAnnounceHint);
    });
    firstClock_.setSingleShot(true);
    connect(&firstClock_, &QTimer::timeout, this, [this] { CloseWithoutClock(); });
    // This timer repeats until a period in which nothing was counted, then stops itself. Say()
    // starts it again with the next counted line.
    connect(&counts_, &QTimer::timeout, this, [this] {
        if (!PrintCounts())
            counts_.stop();
    });
    // The time base of the line budgets and the reply throttle. It must run before the first
    // datagram is handled, and it is monotonic, so setting the system clock does not disturb them.
    running_.start();
}

// Members are destroyed in reverse order, so connection_, framer_ and summary_ are gone before
// server_ deletes its child sockets. A disconnected signal would then run a handler that uses
// them.
Monitor::~Monitor() {
    // The connections go with the server, and say so as they go: by then
    // nothing here may listen any more.
    for (QTcpSocket* connection : server_.findChildren<QTcpSocket*>())
        connection->disconnect(this);
}

qint64 Monitor::LocalMicrosOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // A leap second, tm_sec 60, is held at 59 so that the result stays below 24 hours. 01:02:03.5
    // gives 3723 s and so 3723500000 microseconds.
    const qint64 seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    return seconds * 1000000 + now.tv_nsec / 1000;
}

// The TCP server listens before the discovery socket is bound, because each answer names the
// server's port, and with port 0 that is known only once it listens.
bool Monitor::Start(QString& error) {
    // A clock takes the address an answer comes from as the server's, and
    // the answer is IPv4.
    if (options_.announce && !IsEveryAddress(options_.address) &&
        options_.address.protocol() != QAbstractSocket::IPv4Protocol) {
        error = "answering probes needs an IPv4 address to listen on, not " +
                options_.address.toString();
        return false;
    }
    if (!server_.listen(options_.address, options_.port)) {
        error = "cannot listen on " + AddressWithPort(options_.address, options_.port) + ": " +
                server_.errorString();
        return false;
    }
    // The port is asked of the server and not taken from the options, where 0 means one the system
    // chooses.
    print_("listening for the clock on " + AddressWithPort(options_.address, server_.serverPort()));
    if (options_.announce) {
        // The shared binding lets other programs on this host that also share the port listen for
        // probes beside the monitor.
        if (!discovery_.bind(QHostAddress::AnyIPv4, options_.discoveryPort,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            error = "cannot answer probes on UDP port " + QString::number(options_.discoveryPort) +
                    ": " + discovery_.errorString();
            return false;
        }
        print_("answering probes on UDP port " + QString::number(options_.discoveryPort));
    } else {
        announceHint_.start(options_.hintAfterMs);
    }
    return true;
}

bool Monitor::UnansweredProbesLikely() const {
    return !options_.announce && summary_.connections == 0;
}

namespace {

// Enough of a connection's start for the other dialect's log-on.
constexpr qsizetype kDialectSample = 64;
// What is taken from a connection at a time. A sender faster than the
// monitor prints would otherwise have it take in megabytes at once, and the
// telegrams cut from them, which the allocator keeps long after.
constexpr qint64 kReadChunk = 64 * 1024;

// "1 connection", "2 connections"
QString Counted(int count, const char* noun) {
    // The plural only adds an s, so the noun must form it that way. Zero takes it too: "0
    // reconnects".
    return QString("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

} // namespace

// Accept() starts heard_ together with connection_, so a connection that has sent nothing yet also
// counts as alive for its first silentAfterMs.
bool Monitor::Alive() const {
    return connection_ && connection_->state() == QAbstractSocket::ConnectedState &&
           heard_.elapsed() < options_.silentAfterMs;
}

void Monitor::Accept() {
    // Several connections may be waiting at one signal. They are taken in order, so the first
    // becomes the clock and the next one in the same loop already finds it alive and is refused.
    while (QTcpSocket* incoming = server_.nextPendingConnection()) {
        const QString from = AddressWithPort(incoming->peerAddress(), incoming->peerPort());
        if (Alive()) {
            ++summary_.refused;
            print_("refused a connection from " + from + ": the clock from " +
                   AddressWithPort(connection_->peerAddress(), connection_->peerPort()) +
                   " is connected");
            // No handler was connected to this socket, so closing it prints no "clock
            // disconnected" and leaves the clock's state alone.
            incoming->abort();
            incoming->deleteLater();
            continue;
        }
        if (connection_) {
            print_(QString("the connection from %1 brought nothing for %2 s: closed for the "
                           "one from %3")
                       .arg(AddressWithPort(connection_->peerAddress(), connection_->peerPort()))
                       .arg(heard_.elapsed() / 1000.0, 0, 'f', 1)
                       .arg(from));
            // The handlers must go before abort(), which emits disconnected at once. The handler
            // would print "clock disconnected" and set connection_ to null, and the deleteLater()
            // below would go through that null pointer.
            connection_->disconnect(this);
            connection_->abort();
            connection_->deleteLater();
        }
        // From here the state kept per connection starts afresh, so that nothing the previous one
        // sent is joined to or judged with the new bytes. summary_ and dialectHint_ run on over
        // all connections.
        connection_ = incoming;
        heard_.start();
        clocksOnConnection_ = 0;
        // Starting the timer again also cancels what was left of the previous connection's time.
        firstClock_.start(options_.firstClockWithinMs);
        framer_.Reset();
        connectionStart_.clear();
        recognisedOnConnection_ = 0;
        hinted_ = false;
        ++summary_.connections;
        // A reconnect starts a new run of seconds.
        previousSecond_ = -1;
        print_(TimeOfDayText(clock_()) + "  clock connected from " + from);
        // With this buffer full, Qt reads no more from the system, and TCP's flow control then
        // holds the sender back until Read() has made room.
        incoming->setReadBufferSize(kReadChunk);
        connect(incoming, &QTcpSocket::readyRead, this, [this] { Read(); });
        connect(incoming, &QTcpSocket::disconnected, this, [this, incoming] {
            // Only the current connection may clear the shared state; a signal from another socket
            // must not drop the clock that took its place.
            if (connection_ == incoming) {
                print_(TimeOfDayText(clock_()) + "  clock disconnected");
                framer_.Reset();
                firstClock_.stop();
                connection_ = nullptr;
            }
            incoming->deleteLater();
        });
    }
}

void Monitor::CloseWithoutClock() {
    // A connection that has brought a clock telegram stays, however long ago that was; from then
    // on only its silence, judged in Alive(), lets another take its place.
    if (!connection_ || clocksOnConnection_ > 0)
        return;
    ++summary_.withoutClock;
    print_(TimeOfDayText(clock_()) +
           QString("  the connection from %1 brought no clock telegram within %2 s: closed")
               .arg(AddressWithPort(connection_->peerAddress(), connection_->peerPort()))
               .arg(options_.firstClockWithinMs / 1000.0, 0, 'f', 1));
    // As in Accept(), the handlers go before abort(), or connection_ would be null in the next
    // line and a second line would report the same end.
    connection_->disconnect(this);
    connection_->abort();
    connection_->deleteLater();
    connection_ = nullptr;
    framer_.Reset();
}

void Monitor::Read() {
    if (!connection_)
        return;
    // Taken once, before anything is read, so that the time spent framing and printing does not
    // count as lateness. All telegrams handled in this call share it.
    const qint64 received = clock_();
    // Handle() runs the caller's callbacks, so connection_ is looked at again on each turn.
    while (connection_ && connection_->bytesAvailable() > 0) {
        const QByteArray bytes = connection_->read(kReadChunk);
        // Any bytes count as a sign of life, also those that make no whole or readable telegram.
        heard_.start();
        // Fills the sample to 64 bytes and no further: after 40 bytes, a read of 30 adds only its
        // first 24.
        if (connectionStart_.size() < kDialectSample)
            connectionStart_ += bytes.left(kDialectSample - connectionStart_.size());
        for (const QByteArray& telegram : framer_.Feed(bytes))
            Handle(telegram, received);
        // Comes after the telegrams of this read, since one recognised among them rules the hint
        // out.
        HintAtTheOtherDialect();
    }
}

void Monitor::HintAtTheOtherDialect() {
    // One telegram recognised in the chosen dialect settles the matter for this connection, and a
    // hint is given at most once for each.
    if (hinted_ || recognisedOnConnection_ > 0)
        return;
    const Dialect other = options_.dialect == Dialect::Alt ? Dialect::Neu : Dialect::Alt;
    // A new framer reads the sample from its start on every call, so a log-on that arrives in
    // pieces is found once it is whole, and framer_ is not disturbed. With NEU chosen, the 20
    // characters of an ALT log-on are enough. Only the first telegram counts, and it must be a
    // log-on.
    TelegramFramer framer(other);
    const QList<QByteArray> telegrams = framer.Feed(connectionStart_);
    if (telegrams.isEmpty() || Classify(telegrams.first(), other).kind != TelegramKind::LogOn)
        return;
    hinted_ = true;
    dialectHint_ =
        QString("the clock's bytes fit the %1 dialect: try --mode %2")
            .arg(other == Dialect::Alt ? "ALT" : "NEU/UDP", other == Dialect::Alt ? "alt" : "neu");
    print_(dialectHint_);
}

// Counts the telegram by kind and builds its line piece by piece, with the marks appended in the
// switch. The line is printed only at the end.
void Monitor::Handle(const QByteArray& telegram, qint64 receivedMicros) {
    const TelegramInfo info = Classify(telegram, options_.dialect);
    ++summary_.telegrams;
    // Cut before escaping, so the limit is on bytes received, and the text shown can be longer
    // than 64 characters. The columns are padded to 24 and 9 so that the figures line up.
    QString shown = Escaped(telegram.left(kShownBytes));
    if (telegram.size() > kShownBytes)
        shown += QString("... (%1 bytes)").arg(telegram.size());
    QString line = TimeOfDayText(receivedMicros) + "  " + shown.leftJustified(24) + " " +
                   QString(KindName(info.kind)).leftJustified(9);

    // Malformed and other telegrams are left out: they are what a clock in the other dialect may
    // look like, and counting them would suppress the hint.
    if (info.kind == TelegramKind::LogOn || info.kind == TelegramKind::Clock)
        ++recognisedOnConnection_;
    switch (info.kind) {
    case TelegramKind::LogOn:
        ++summary_.logOns;
        break;
    case TelegramKind::Malformed:
        ++summary_.malformed;
        line += " MALFORMED";
        break;
    case TelegramKind::Other:
        ++summary_.other;
        break;
    case TelegramKind::Clock: {
        ++summary_.clockTelegrams;
        // The first clock telegram ends the wait begun in Accept(); later ones find the timer
        // stopped already.
        if (clocksOnConnection_++ == 0)
            firstClock_.stop();
        const qint64 latenessMicros = LatenessMicros(info.secondOfDay, receivedMicros);
        // The histogram takes microseconds, while the line, the callback and the limits below use
        // milliseconds: 12500 becomes 12.50 ms.
        const double lateness = latenessMicros / 1000.0;
        summary_.lateness.Add(latenessMicros);
        if (onClockTelegram)
            onClockTelegram(lateness);
        line += QString(" %1 ms").arg(lateness, 9, 'f', 2);
        // Exactly 0 ms and exactly 1000 ms get no mark. EARLY or LATE can stand on one line with a
        // mark from the comparison of seconds below.
        if (lateness < 0) {
            ++summary_.early;
            line += " EARLY";
        } else if (lateness > kLateMs) {
            ++summary_.late;
            line += " LATE";
        }
        // Negative means that this connection has brought no clock telegram yet, so there is
        // nothing to compare. A step of 1 is the regular case and gets no mark; a step of 3 means
        // two seconds are missing, adds 2 to skippedSeconds and prints "SKIPPED 2".
        if (previousSecond_ >= 0) {
            const int after = SecondsAfter(previousSecond_, info.secondOfDay);
            if (after == 0) {
                ++summary_.repeated;
                line += " REPEATED";
            } else if (after > 1) {
                summary_.skippedSeconds += after - 1;
                line += QString(" SKIPPED %1").arg(after - 1);
            } else if (after < 0) {
                ++summary_.setBack;
                line += QString(" SET BACK %1 s").arg(-after);
            }
        }
        // Also taken over after a jump, so that the next telegram is measured from the new time
        // and one setting back is counted once.
        previousSecond_ = info.secondOfDay;
        break;
    }
    }
    print_(line.trimmed());
    // Equality makes the call happen once, at the telegram that reaches the count. A count of 0
    // never matches, as clockTelegrams is at least 1 here. The line is printed before, so the last
    // telegram is not lost from the output.
    if (info.kind == TelegramKind::Clock && summary_.clockTelegrams == options_.count &&
        onCountReached)
        onCountReached();
}

void Monitor::Answer() {
    // All waiting datagrams are taken, since the socket does not signal again while one is left
    // unread.
    while (discovery_.hasPendingDatagrams()) {
        const QNetworkDatagram probe = discovery_.receiveDatagram();
        const QString from = AddressWithPort(probe.senderAddress(), probe.senderPort());
        if (probe.data() != kProbe) {
            ++summary_.ignored;
            Say(ignoredLines_, "ignored a datagram of " + QString::number(probe.data().size()) +
                                   " bytes from " + from);
            continue;
        }
        // This check comes before the throttle, so a probe that gets no answer anyway uses up none
        // of the answers allowed to others.
        if (!CanReach(probe.senderAddress())) {
            ++summary_.ignored;
            Say(ignoredLines_, "ignored a probe from " + from + ": listening on " +
                                   options_.address.toString() + ", which that host cannot reach");
            continue;
        }
        if (!throttle_.Allow(from, running_.elapsed())) {
            ++summary_.unanswered;
            Say(unansweredLines_,
                QString("probe from %1 not answered: at most one answer to a sender each %2 ms "
                        "and %3 a second in all")
                    .arg(from)
                    .arg(ReplyThrottle::kPerSenderMs)
                    .arg(ReplyThrottle::kPerSecond));
            continue;
        }
        // With the default port the answer is "ZNSERVERPORT:50099" and CR LF.
        const QByteArray reply = kReplyPrefix + QByteArray::number(server_.serverPort()) + "\r\n";
        // The clock connects to the address the answer comes from: the one
        // listened on, even where the probe came in through another card.
        const bool sent =
            IsEveryAddress(options_.address)
                ? discovery_.writeDatagram(reply, probe.senderAddress(), probe.senderPort()) >= 0
                : SendFrom(static_cast<int>(discovery_.socketDescriptor()), reply, options_.address,
                           probe.senderAddress(), probe.senderPort());
        if (!sent) {
            print_("could not answer the probe from " + from + ": " +
                   QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        ++summary_.answered;
        Say(answeredLines_,
            "probe from " + from + ", answered with port " + QString::number(server_.serverPort()));
    }
}

void Monitor::Say(LineBudget& budget, const QString& line) {
    if (budget.Take(running_.elapsed())) {
        print_(line);
        return;
    }
    // Only the first counted line starts the timer. Starting it for each would push it back again
    // and again, and in a flood the counts would never be printed.
    if (!counts_.isActive()) {
        countedSinceMs_ = running_.elapsed();
        counts_.start(options_.countEveryMs);
    }
}

bool Monitor::PrintCounts() {
    const qint64 nowMs = running_.elapsed();
    // The span is measured, not taken from countEveryMs, because this can also be called between
    // two ticks. All three counts share it.
    const QString during = QString(" in the last %1 s, not printed one by one")
                               .arg((nowMs - countedSinceMs_) / 1000.0, 0, 'f', 1);
    countedSinceMs_ = nowMs;
    bool printed = false;
    const auto count = [&](LineBudget& budget, const char* what) {
        // Taking a count sets it back to zero, so no line is reported twice. A budget that held
        // nothing back prints nothing.
        if (const int counted = budget.TakeCounted(); counted > 0) {
            print_(QString("%1 more %2").arg(counted).arg(what) + during);
            printed = true;
        }
    };
    count(ignoredLines_, "datagrams ignored");
    count(answeredLines_, "probes answered");
    count(unansweredLines_, "probes not answered");
    return printed;
}

bool Monitor::CanReach(const QHostAddress& prober) const {
    // Only a loopback address is checked; for any other the prober is taken to reach it, without a
    // look at routes.
    if (!options_.address.isLoopback())
        return true;
    // Loopback reaches this machine only: a probe from one of its own
    // addresses, as a clock here sends through each network card.
    return prober.isLoopback() || QNetworkInterface::allAddresses().contains(prober);
}

QString Monitor::SummaryText() const {
    const Summary& s = summary_;
    // arg() fills the lowest number still open, so the order of the calls must follow the numbers
    // in the text. The first connection is no reconnect, and max() keeps the figure at 0 when
    // there was none at all.
    QString counts = QString("summary: %1 (%2 log-on, %3 clock, %4 malformed, "
                             "%5 other), %6, %7")
                         .arg(Counted(s.telegrams, "telegram"))
                         .arg(s.logOns)
                         .arg(s.clockTelegrams)
                         .arg(s.malformed)
                         .arg(s.other)
                         .arg(Counted(s.connections, "connection"))
                         .arg(Counted(std::max(s.connections - 1, 0), "reconnect"));
    if (s.refused > 0)
        counts += QString(", %1 refused").arg(s.refused);
    if (s.withoutClock > 0)
        counts += QString(", %1 closed without a clock telegram").arg(s.withoutClock);
    if (s.ignored > 0)
        counts += ", " + Counted(s.ignored, "datagram") + " ignored";
    if (s.unanswered > 0)
        counts += ", " + Counted(s.unanswered, "probe") + " not answered";
    // Without a clock telegram there is no lateness to give percentiles of. The hints that may
    // explain the silence are given instead.
    if (s.lateness.Count() == 0)
        return counts + "\nno clock telegram arrived" +
               (dialectHint_.isEmpty() ? QString() : "; " + dialectHint_) +
               (UnansweredProbesLikely() ? "; no clock connected: " + kAnnounceHint : QString());
    return counts +
           QString("\nlateness after the second boundary: p50 %1 ms, p99 %2 ms, max %3 ms\n"
                   "early %4, late %5, skipped %6 s, repeated %7, set back %8, malformed %9")
               .arg(s.lateness.PercentileMs(0.50), 0, 'f', 2)
               .arg(s.lateness.PercentileMs(0.99), 0, 'f', 2)
               .arg(s.lateness.MaxMs(), 0, 'f', 2)
               .arg(s.early)
               .arg(s.late)
               .arg(s.skippedSeconds)
               .arg(s.repeated)
               .arg(s.setBack)
               .arg(s.malformed);
}
