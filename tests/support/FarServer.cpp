// SPDX-License-Identifier: MIT
#include "tests/support/FarServer.h"

namespace {

// Inside() says when the host could not be entered; `failed` what went wrong
// in it.
QString Either(const QString& inside, const QString& failed) {
    // An unentered host comes first because the work then never ran: the result flag still holds
    // its starting value, and a text built from it would blame the wrong step.
    return inside.isEmpty() ? failed : inside;
}

} // namespace

QString ServeOnFarHost(SecondHost& host, BusServer& server) {
    bool listening = false;
    // A socket belongs to the network namespace it is created in, so Listen() has to run inside;
    // the server then keeps serving the far host after the thread has returned.
    const QString inside = host.Inside([&] { listening = server.Listen(QHostAddress::AnyIPv4); });
    return Either(inside, listening ? QString() : "the bus server on the far host did not listen");
}

QString ServeOnFarHost(SecondHost& host, std::unique_ptr<Monitor>& monitor) {
    QString error;
    const QString inside = host.Inside([&] {
        Monitor::Options options;
        // The clock is on the near host.
        options.address = QHostAddress::AnyIPv4;
        options.port = 0;
        // Made and started within the same visit, so that sockets opened by either step belong to
        // the far host.
        monitor = std::make_unique<Monitor>(options, [](const QString&) {});
        if (!monitor->Start(error))
            error = "the monitor on the far host: " + error;
    });
    return Either(inside, error);
}

QString AnswerOnFarHost(SecondHost& host, std::unique_ptr<ZNResponder>& responder,
                        quint16 busPort) {
    const QString inside = host.Inside([&] { responder = std::make_unique<ZNResponder>(); });
    if (!inside.isEmpty())
        return inside;
    // Asked only once the host was entered; otherwise responder may still be null.
    if (!responder->Bound())
        return "the discovery responder on the far host did not bind";
    // Port 4000 gives "ZNSERVERPORT:4000\r\n"; 0 leaves the reply as the responder was made with.
    if (busPort != 0)
        responder->reply = "ZNSERVERPORT:" + QByteArray::number(busPort) + "\r\n";
    return {};
}

QString ZNHost::Create(const SecondHost::Network& network, bool answers) {
    host = std::make_unique<SecondHost>(network);
    if (QString error = host->Create(); !error.isEmpty())
        return error;
    if (answers) {
        server = std::make_unique<BusServer>();
        // Must listen before Port() is read below, since a server that does not listen reports
        // port 0, which would make the responder a silent one.
        if (QString error = ServeOnFarHost(*host, *server); !error.isEmpty())
            return error;
    }
    return AnswerOnFarHost(*host, responder, answers ? server->Port() : 0);
}
