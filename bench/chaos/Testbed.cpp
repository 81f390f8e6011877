// SPDX-License-Identifier: MIT
#include "bench/chaos/Testbed.h"

#include "tests/support/OwnNetwork.h"
#include "tests/support/ResolverFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// A name server that does not answer costs a lookup one second, as on a
// network whose operators keep lookups short; the system's default of
// twice five seconds would hold every attempt that long.
const QByteArray kResolvConf =
    QByteArray("nameserver ") + SecondHost::kThereAddress + "\noptions timeout:1 attempts:1\n";
const QByteArray kNsswitchConf = "hosts: dns\n";

const QString kServerRoute = QString(SecondHost::kThereAddress) + "/32";

// The clock's card on the server's network, and the other address its
// lease may move to.
const QString kOwnCard = "velmora0";
const QString kOtherOwnAddress = "10.77.0.5";

// The switch's bridge and its ports: one toward the clock's card, one toward
// the server's.
const QString kBridge = "velmorasw";
const QString kPortToClock = "velmora5";
const QString kPortToServer = "velmora4";
const QString kServerCard = "velmora1";
// Where the switch loses frames: a chain of its own in the bridge's forward
// hook, empty while the link is sound.
const QString kLossTable = "velmora";
const QString kLossChain = "forward";
const QString kLossPercent = "5";

// Runs a tool in the calling thread's network namespace; returns an empty
// text, or what went wrong. Its output goes to `output`.
QString Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return program + ": cannot start it (" + process.errorString() +
               "); scripts/install-deps.sh chaos installs what the campaign needs";
    if (!process.waitForFinished(10000))
        return program + " " + arguments.join(' ') + ": did not end";
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + " " + arguments.join(' ') + ": " +
               QString::fromLocal8Bit(process.readAllStandardError());
    if (output)
        *output = process.readAllStandardOutput();
    return {};
}

// Whether the card has its carrier: the kernel's flags (LOWER_UP) tell it
// the moment it changes, where the operational state follows a little later.
QString ReadCarrier(const QString& card, bool* carrier) {
    QByteArray shown;
    if (QString error = Run("ip", {"-o", "link", "show", "dev", card}, &shown); !error.isEmpty())
        return error;
    const qsizetype open = shown.indexOf('<');
    const qsizetype close = shown.indexOf('>');
    if (open < 0 || close < open)
        return "ip link show " + card + ": no flags in " + QString::fromLocal8Bit(shown);
    *carrier = shown.mid(open + 1, close - open - 1).split(',').contains("LOWER_UP");
    return {};
}

// With it, the second address of a subnet stays when the first goes, as
// desktop systems set it; the kernel's default would take both.
QString PromoteSecondaries() {
    QFile setting("/proc/sys/net/ipv4/conf/" + kOwnCard + "/promote_secondaries");
    if (!setting.open(QIODevice::WriteOnly) || setting.write("1\n") != 2)
        return "cannot keep secondary addresses: " + setting.errorString();
    return {};
}

} // namespace

QString Testbed::Create() {
    if (QString error = UseResolverFiles(files_.path(), kResolvConf, kNsswitchConf);
        !error.isEmpty())
        return error;
    if (QString error = CreateSwitch(); !error.isEmpty())
        return error;
    if (QString error = PromoteSecondaries(); !error.isEmpty())
        return error;
    if (QString error = otherNetwork_.Create(); !error.isEmpty())
        return error;
    if (QString error = RunIp({"link", "set", "velmora2", "down"}); !error.isEmpty())
        return error;
    if (QString error =
            host_.RunIpThere({"addr", "add", QString(kSecondAddress) + "/32", "dev", kServerCard});
        !error.isEmpty())
        return error;
    QString error;
    host_.Inside([&] {
        error = server.Listen(kServerPort);
        if (error.isEmpty())
            error = responder_.Start(kServerPort, QHostAddress(kSecondAddress), kDeadPort);
        names_.mode = NameServer::Mode::Answer;
        names_.address = QHostAddress(SecondHost::kThereAddress);
        if (error.isEmpty() && !names_.Listen(QHostAddress::AnyIPv4))
            error = "name server: cannot listen on port 53";
    });
    return error;
}

// The clock's card is joined to the switch, and the server's host is made
// from inside the switch so that its card is joined there too. Neither port
// keeps the address SecondHost gave it: the switch forwards and answers
// nothing of its own, not even ARP for the server's address.
QString Testbed::CreateSwitch() {
    if (QString error = switch_.Create(); !error.isEmpty())
        return error;
    QString error;
    const QString entered = switch_.Inside([&] {
        error = host_.Create();
        const QList<QStringList> commands{{"addr", "flush", "dev", kPortToClock},
                                          {"addr", "flush", "dev", kPortToServer},
                                          {"link", "add", kBridge, "type", "bridge"},
                                          {"link", "set", kPortToClock, "master", kBridge},
                                          {"link", "set", kPortToServer, "master", kBridge},
                                          {"link", "set", kBridge, "up"}};
        for (const QStringList& command : commands) {
            if (error.isEmpty())
                error = RunIp(command);
        }
        if (error.isEmpty())
            error = Run("nft", {"add", "table", "bridge", kLossTable});
        if (error.isEmpty())
            error = Run("nft", {"add", "chain", "bridge", kLossTable, kLossChain, "{", "type",
                                "filter", "hook", "forward", "priority", "0", ";", "}"});
    });
    return entered.isEmpty() ? error : entered;
}

QString Testbed::SetPort(const QString& port, bool up) {
    return switch_.RunIpThere({"link", "set", port, up ? "up" : "down"});
}

// A drop is checked as it begins and again as it ends: the clock's card has
// lost its carrier when its own link dropped and has kept it when the
// server's port did, and the server's card the other way round.
QString Testbed::CheckCarriers(FaultKind kind, bool own, bool server) {
    bool ownCarrier = false;
    if (QString error = ReadCarrier(kOwnCard, &ownCarrier); !error.isEmpty())
        return error;
    bool serverCarrier = false;
    QString error;
    if (QString entered = host_.Inside([&] { error = ReadCarrier(kServerCard, &serverCarrier); });
        !entered.isEmpty())
        return entered;
    if (!error.isEmpty())
        return error;
    if (ownCarrier != own || serverCarrier != server)
        return QString("%1: the clock's card %2 its carrier, the server's card %3 it")
            .arg(FaultName(kind), ownCarrier ? "kept" : "lost", serverCarrier ? "kept" : "lost");
    return {};
}

// The switch drops frames it would forward at random, each direction alike,
// and counts what it saw and what it dropped.
QString Testbed::BeginLoss() {
    QString error;
    const QString entered = switch_.Inside([&] {
        error = Run("nft", {"add", "rule", "bridge", kLossTable, kLossChain, "counter"});
        if (error.isEmpty())
            error = Run("nft", {"add", "rule", "bridge", kLossTable, kLossChain, "numgen", "random",
                                "mod", "100", "<", kLossPercent, "counter", "drop"});
    });
    return entered.isEmpty() ? error : entered;
}

QString Testbed::EndLoss() {
    QByteArray listing;
    QString error;
    const QString entered = switch_.Inside([&] {
        error = Run("nft", {"-j", "list", "chain", "bridge", kLossTable, kLossChain}, &listing);
        if (error.isEmpty())
            error = Run("nft", {"flush", "chain", "bridge", kLossTable, kLossChain});
    });
    if (!entered.isEmpty())
        return entered;
    if (!error.isEmpty())
        return error;
    // The first rule counts every frame, the one that drops counts its own.
    const QJsonArray items = QJsonDocument::fromJson(listing).object()["nftables"].toArray();
    for (const QJsonValue& item : items) {
        qint64 packets = -1;
        bool drops = false;
        for (const QJsonValue& expression : item["rule"]["expr"].toArray()) {
            if (expression["counter"].isObject())
                packets = expression["counter"]["packets"].toInteger();
            drops = drops || expression.toObject().contains("drop");
        }
        if (packets >= 0)
            (drops ? loss_.lost : loss_.frames) += packets;
    }
    return {};
}

// Faults that matter only while the clock looks for the server begin by
// closing its connection, so that it has to.
QString Testbed::Begin(FaultKind kind) {
    switch (kind) {
    case FaultKind::ServerCloses:
        server.SetClosing(true);
        return {};
    case FaultKind::ServerResets:
        server.SetResetting(true);
        return {};
    case FaultKind::ServerStopsListening:
        server.StopListening();
        return {};
    case FaultKind::ServerStopsReading:
        server.SetReading(false);
        return {};
    case FaultKind::HostVanishes:
        return host_.SetPresent(false);
    case FaultKind::ProhibitRoute:
        return RunIp({"route", "add", "prohibit", kServerRoute});
    case FaultKind::BlackholeRoute:
        return RunIp({"route", "add", "blackhole", kServerRoute});
    case FaultKind::ReplyLost:
        responder_.answering = false;
        server.CloseAll();
        return {};
    case FaultKind::SecondResponder:
        responder_.secondResponder = true;
        server.CloseAll();
        return {};
    case FaultKind::NameServerFails:
        // Silent one time, a server failure the next.
        names_.mode =
            ++nameServerFailures_ % 2 ? NameServer::Mode::Silent : NameServer::Mode::Failure;
        server.CloseAll();
        return {};
    case FaultKind::OwnLinkLost:
    case FaultKind::OwnLinkDropped:
        // The cable between the clock's card and the switch: the switch's
        // port down takes the carrier from the clock's card.
        if (QString error = SetPort(kPortToClock, false); !error.isEmpty())
            return error;
        return CheckCarriers(kind, false, true);
    case FaultKind::SwitchedLinkDropped:
        // The cable between the switch and the server: the clock's card
        // keeps its carrier, and only what it sends tells it anything.
        if (QString error = SetPort(kPortToServer, false); !error.isEmpty())
            return error;
        return CheckCarriers(kind, true, false);
    case FaultKind::LossyLink:
        return BeginLoss();
    case FaultKind::OwnAddressRemoved:
        return RunIp({"addr", "del", ownAddress_ + "/24", "dev", kOwnCard});
    case FaultKind::OwnAddressChanged:
        return ChangeOwnAddress();
    case FaultKind::SecondNetwork:
        return RunIp({"link", "set", "velmora2", "up"});
    }
    return {};
}

// The new address comes before the old one goes, as a renewal that moves
// the lease does it.
QString Testbed::ChangeOwnAddress() {
    const QString next =
        ownAddress_ == SecondHost::kHereAddress ? kOtherOwnAddress : SecondHost::kHereAddress;
    if (QString error = RunIp({"addr", "add", next + "/24", "dev", kOwnCard}); !error.isEmpty())
        return error;
    if (QString error = RunIp({"addr", "del", ownAddress_ + "/24", "dev", kOwnCard});
        !error.isEmpty())
        return error;
    ownAddress_ = next;
    return {};
}

// The default route went with the card's last address.
QString Testbed::RestoreOwnAddress() {
    if (QString error = RunIp({"addr", "add", ownAddress_ + "/24", "dev", kOwnCard});
        !error.isEmpty())
        return error;
    return RunIp({"route", "replace", "default", "dev", kOwnCard});
}

QString Testbed::End(FaultKind kind) {
    switch (kind) {
    case FaultKind::ServerCloses:
        server.SetClosing(false);
        return {};
    case FaultKind::ServerResets:
        server.SetResetting(false);
        return {};
    case FaultKind::ServerStopsListening: {
        QString error;
        host_.Inside([&] { error = server.ListenAgain(); });
        return error;
    }
    case FaultKind::ServerStopsReading:
        server.SetReading(true);
        return {};
    case FaultKind::HostVanishes:
        return host_.SetPresent(true);
    case FaultKind::ProhibitRoute:
        return RunIp({"route", "del", "prohibit", kServerRoute});
    case FaultKind::BlackholeRoute:
        return RunIp({"route", "del", "blackhole", kServerRoute});
    case FaultKind::ReplyLost:
        responder_.answering = true;
        return {};
    case FaultKind::SecondResponder:
        responder_.secondResponder = false;
        return {};
    case FaultKind::NameServerFails:
        names_.mode = NameServer::Mode::Answer;
        return {};
    case FaultKind::OwnLinkLost:
    case FaultKind::OwnLinkDropped:
        if (QString error = CheckCarriers(kind, false, true); !error.isEmpty())
            return error;
        ++carrierChecks_;
        return SetPort(kPortToClock, true);
    case FaultKind::SwitchedLinkDropped:
        if (QString error = CheckCarriers(kind, true, false); !error.isEmpty())
            return error;
        ++carrierChecks_;
        return SetPort(kPortToServer, true);
    case FaultKind::LossyLink:
        return EndLoss();
    case FaultKind::OwnAddressRemoved:
        return RestoreOwnAddress();
    case FaultKind::OwnAddressChanged:
        return {}; // over as it happened
    case FaultKind::SecondNetwork:
        return RunIp({"link", "set", "velmora2", "down"});
    }
    return {};
}
