// SPDX-License-Identifier: MIT
#include "bench/chaos/CampaignResponder.h"

#include <QNetworkDatagram>

namespace {

// Replies to discovery probes over UDP, with both replies built once in Start and sent by Answer.
// Answer runs from the socket's read signal, so it needs a running event loop. The public flags
// are read afresh for each probe, so a change takes effect at the next one.
constexpr quint16 kDiscoveryPort = 57111;
const QByteArray kProbe = "ZNSERVER?";

QByteArray ReplyNaming(quint16 port) {
    return "ZNSERVERPORT:" + QByteArray::number(port) + "\r\n";
}

} // namespace

QString CampaignResponder::Start(quint16 serverPort, const QHostAddress& secondAddress,
                                 quint16 deadPort) {
    reply_ = ReplyNaming(serverPort);
    deadReply_ = ReplyNaming(deadPort);
    if (!probes_.bind(QHostAddress::AnyIPv4, kDiscoveryPort, QUdpSocket::ShareAddress))
        return "responder: " + probes_.errorString();
    if (!second_.bind(secondAddress, 0))
        return "second responder: " + second_.errorString();
    QObject::connect(&probes_, &QUdpSocket::readyRead, [this] { Answer(); });
    return {};
}

void CampaignResponder::Answer() {
    while (probes_.hasPendingDatagrams()) {
        const QNetworkDatagram probe = probes_.receiveDatagram();
        if (probe.data() != kProbe)
            continue;
        ++probes;
        const auto port = static_cast<quint16>(probe.senderPort());
        // Sent first, and through second_, so it carries the second address as its source. It does
        // not depend on answering.
        if (secondResponder)
            second_.writeDatagram(deadReply_, probe.senderAddress(), port);
        if (answering)
            probes_.writeDatagram(reply_, probe.senderAddress(), port);
    }
}
