// SPDX-License-Identifier: MIT
#include "tools/monitor/Monitor.h"

#include <QNetworkDatagram>
#include <algorithm>
#include <ctime>

namespace {

const QByteArray kProbe = "ZNSERVER?";
const QByteArray kReplyPrefix = "ZNSERVERPORT:";
// How much of a long telegram a line shows.
constexpr qsizetype kShownBytes = 64;

QString Endpoint(const QHostAddress& address, quint16 port) {
    return address.toString() + ":" + QString::number(port);
}

} // namespace

Monitor::Monitor(const Options& options, Print print, Clock clock)
    : options_(options), print_(std::move(print)), clock_(std::move(clock)),
      framer_(options.dialect) {
    connect(&server_, &QTcpServer::newConnection, this, [this] { Accept(); });
    connect(&discovery_, &QUdpSocket::readyRead, this, [this] { Answer(); });
}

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
    const qint64 seconds = local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    return seconds * 1000000 + now.tv_nsec / 1000;
}

bool Monitor::Start(QString& error) {
    if (!server_.listen(options_.address, options_.port)) {
        error = "cannot listen on " + Endpoint(options_.address, options_.port) + ": " +
                server_.errorString();
        return false;
    }
    print_("listening for the clock on " + Endpoint(options_.address, server_.serverPort()));
    if (options_.announce) {
        if (!discovery_.bind(QHostAddress::AnyIPv4, options_.discoveryPort,
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            error = "cannot answer probes on UDP port " + QString::number(options_.discoveryPort) +
                    ": " + discovery_.errorString();
            return false;
        }
        print_("answering probes on UDP port " + QString::number(options_.discoveryPort));
    }
    return true;
}

namespace {

// Enough of a connection's start for the other dialect's log-on.
constexpr qsizetype kDialectSample = 64;

// "1 connection", "2 connections"
QString Counted(int count, const char* noun) {
    return QString("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

} // namespace

void Monitor::Accept() {
    while (QTcpSocket* incoming = server_.nextPendingConnection()) {
        if (connection_) {
            print_("a new connection replaces the one from " +
                   Endpoint(connection_->peerAddress(), connection_->peerPort()));
            connection_->disconnect(this);
            connection_->abort();
            connection_->deleteLater();
        }
        connection_ = incoming;
        framer_.Reset();
        connectionStart_.clear();
        recognisedOnConnection_ = 0;
        hinted_ = false;
        ++summary_.connections;
        // A reconnect starts a new run of seconds.
        previousSecond_ = -1;
        print_("clock connected from " + Endpoint(incoming->peerAddress(), incoming->peerPort()));
        connect(incoming, &QTcpSocket::readyRead, this, [this] { Read(); });
        connect(incoming, &QTcpSocket::disconnected, this, [this, incoming] {
            if (connection_ == incoming) {
                print_("clock disconnected");
                framer_.Reset();
            }
            incoming->deleteLater();
        });
    }
}

void Monitor::Read() {
    if (!connection_)
        return;
    const qint64 received = clock_();
    const QByteArray bytes = connection_->readAll();
    if (connectionStart_.size() < kDialectSample)
        connectionStart_ += bytes.left(kDialectSample - connectionStart_.size());
    for (const QByteArray& telegram : framer_.Feed(bytes))
        Handle(telegram, received);
    HintAtTheOtherDialect();
}

void Monitor::HintAtTheOtherDialect() {
    if (hinted_ || recognisedOnConnection_ > 0)
        return;
    const Dialect other = options_.dialect == Dialect::Alt ? Dialect::Neu : Dialect::Alt;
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

void Monitor::Handle(const QByteArray& telegram, qint64 receivedMicros) {
    const TelegramInfo info = Classify(telegram, options_.dialect);
    ++summary_.telegrams;
    QString shown = Escaped(telegram.left(kShownBytes));
    if (telegram.size() > kShownBytes)
        shown += QString("... (%1 bytes)").arg(telegram.size());
    QString line = TimeOfDayText(receivedMicros) + "  " + shown.leftJustified(24) + " " +
                   QString(KindName(info.kind)).leftJustified(9);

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
        const qint64 latenessMicros = LatenessMicros(info.secondOfDay, receivedMicros);
        const double lateness = latenessMicros / 1000.0;
        summary_.lateness.Add(latenessMicros);
        if (onClockTelegram)
            onClockTelegram(lateness);
        line += QString(" %1 ms").arg(lateness, 9, 'f', 2);
        if (lateness < 0) {
            ++summary_.early;
            line += " EARLY";
        } else if (lateness > kLateMs) {
            ++summary_.late;
            line += " LATE";
        }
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
        previousSecond_ = info.secondOfDay;
        break;
    }
    }
    print_(line.trimmed());
    if (info.kind == TelegramKind::Clock && summary_.clockTelegrams == options_.count &&
        onCountReached)
        onCountReached();
}

void Monitor::Answer() {
    while (discovery_.hasPendingDatagrams()) {
        const QNetworkDatagram probe = discovery_.receiveDatagram();
        const QString from = Endpoint(probe.senderAddress(), probe.senderPort());
        if (probe.data() != kProbe) {
            print_("ignored a datagram of " + QString::number(probe.data().size()) +
                   " bytes from " + from);
            continue;
        }
        discovery_.writeDatagram(kReplyPrefix + QByteArray::number(server_.serverPort()) + "\r\n",
                                 probe.senderAddress(), probe.senderPort());
        print_("probe from " + from + ", answered with port " +
               QString::number(server_.serverPort()));
    }
}

QString Monitor::SummaryText() const {
    const Summary& s = summary_;
    const QString counts = QString("summary: %1 (%2 log-on, %3 clock, %4 malformed, "
                                   "%5 other), %6, %7")
                               .arg(Counted(s.telegrams, "telegram"))
                               .arg(s.logOns)
                               .arg(s.clockTelegrams)
                               .arg(s.malformed)
                               .arg(s.other)
                               .arg(Counted(s.connections, "connection"))
                               .arg(Counted(std::max(s.connections - 1, 0), "reconnect"));
    if (s.lateness.Count() == 0)
        return counts + "\nno clock telegram arrived" +
               (dialectHint_.isEmpty() ? QString() : "; " + dialectHint_);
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
