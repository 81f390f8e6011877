// SPDX-License-Identifier: MIT
#include "bus/DiscoveryReply.h"

#include "app/MainForm.h"

#include <arpa/inet.h>
#include <array>

// The probe neither waits for nor looks at replies. The same three values
// are set every time, which the open socket accepts, so every probe leaves
// from the same local port; after a send failure has closed the socket, the
// next probe opens it anew. The socket sends it out of every network card
// that can broadcast, read anew each time, so a card that comes up later is
// searched from the next probe on.
void TMainForm::SucheZNServer() {
    UDPZNServerSuche.SetAddr(kZNServerSucheAdresse);
    UDPZNServerSuche.SetPort(kZNServerSuchePort);
    UDPZNServerSuche.SetProto("udp");
    if (UDPZNServerSuche.State() == wsClosed)
        UDPZNServerSuche.Connect();
    if (UDPZNServerSuche.SendStr(kZNServerSucheText) > 0)
        linkLog_.ProbeSent(UDPZNServerSuche.BroadcastPaths());
    else
        linkLog_.ProbeNotSent(UDPZNServerSuche.LastError());
}

// One datagram per call; the socket calls again while more are waiting. Any
// sender is taken as the bus server, at any time. Nothing that goes wrong
// here is shown: a reply that cannot be used is as good as none.
void TMainForm::UDPZNServerSucheDataAvailable(TWSocket& /*Sender*/, std::uint16_t /*Error*/) {
    sockaddr_in absender{};
    int absenderLaenge = sizeof absender;
    try {
        std::array<char, kZNServerAntwortMax + 1> puffer;
        const int laenge = UDPZNServerSuche.ReceiveFrom(puffer.data(), kZNServerAntwortMax,
                                                        absender, absenderLaenge);
        if (laenge < 0)
            return;
        const auto port = ZNServerPortAusAntwort(std::string_view(puffer.data(), laenge));
        if (!port)
            return;
        std::array<char, INET_ADDRSTRLEN> adresse{};
        inet_ntop(AF_INET, &absender.sin_addr, adresse.data(), adresse.size());
        ZLVBusServer = adresse.data();
        ZLVBusPort = std::to_string(*port);
        linkLog_.ProbeAnswered();
        // For the log: only a reply that starts an attempt is the one that
        // led to a connection.
        if (ZLVBusClient.State() == wsClosed)
            discoveryReply_ = std::string("found by the probe: ") + adresse.data() +
                              " answered from port " + std::to_string(ntohs(absender.sin_port));
        VerbindeZLVBus();
    } catch (...) {
        // Swallowed, as every fault of a reply: the retry goes on.
    }
}
