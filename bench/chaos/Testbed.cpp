// SPDX-License-Identifier: MIT
#include "bench/chaos/Testbed.h"

#include "tests/support/OwnNetwork.h"
#include "tests/support/ResolverFiles.h"

namespace {

// A name server that does not answer costs a lookup one second, as on a
// network whose operators keep lookups short; the system's default of
// twice five seconds would hold every attempt that long.
const QByteArray kResolvConf =
    QByteArray("nameserver ") + SecondHost::kThereAddress + "\noptions timeout:1 attempts:1\n";
const QByteArray kNsswitchConf = "hosts: dns\n";

const QString kServerRoute = QString(SecondHost::kThereAddress) + "/32";

} // namespace

QString Testbed::Create() {
    if (QString error = UseResolverFiles(files_.path(), kResolvConf, kNsswitchConf);
        !error.isEmpty())
        return error;
    if (QString error = host_.Create(); !error.isEmpty())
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
    }
    return {};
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
    }
    return {};
}
