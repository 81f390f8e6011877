// SPDX-License-Identifier: MIT
#include "bench/chaos/Testbed.h"

#include "tests/support/OwnNetwork.h"
#include "tests/support/ResolverFiles.h"

#include <QFile>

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
    if (QString error = host_.Create(); !error.isEmpty())
        return error;
    if (QString error = PromoteSecondaries(); !error.isEmpty())
        return error;
    if (QString error = otherNetwork_.Create(); !error.isEmpty())
        return error;
    if (QString error = RunIp({"link", "set", "velmora2", "down"}); !error.isEmpty())
        return error;
    if (QString error =
            host_.RunIpThere({"addr", "add", QString(kSecondAddress) + "/32", "dev", "velmora1"});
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
        // The cable between the two cards: the far one down takes the
        // carrier from the clock's.
        return host_.RunIpThere({"link", "set", "velmora1", "down"});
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
        return host_.RunIpThere({"link", "set", "velmora1", "up"});
    case FaultKind::OwnAddressRemoved:
        return RestoreOwnAddress();
    case FaultKind::OwnAddressChanged:
        return {}; // over as it happened
    case FaultKind::SecondNetwork:
        return RunIp({"link", "set", "velmora2", "down"});
    }
    return {};
}
