// SPDX-License-Identifier: MIT
// Datagrams at the clock's discovery port, valid replies and not, while it
// searches (probing every retry, and connecting to a port that refuses) and
// while it is connected to a server a probe found. The clock reads at most
// ten a tenth of a second; the kernel drops the rest, so what is counted is
// what was sent.

#include "bench/season/Season.h"
#include "bench/season/SinkServer.h"
#include "tests/support/ZNResponder.h"

#include <QElapsedTimer>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kDatagramsPerSecond = 10000;
constexpr long kMostPerPass = 1000;

// A TCP port that refuses: bound, never listening.
struct RefusingPort {
    RefusingPort() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        port = ntohs(where.sin_port);
    }
    ~RefusingPort() { close(fd); }
    int fd = -1;
    int port = 0;
};

std::vector<std::string> Datagrams(int validPort) {
    return {"ZNSERVERPORT:" + std::to_string(validPort),
            "ZNSERVERPORT:",
            "ZNSERVERPORT:99999",
            "ZNSERVERPORT:-1",
            "ZNSERVER?",
            "znserverport:50099",
            std::string(600, 'Z'),
            std::string("ZNSERVERPORT:50\0"
                        "99",
                        18),
            "ZNSERVERPORT:50099 trailing",
            "\xff\xfe\x01"};
}

// Sends `count` datagrams to the port, at kDatagramsPerSecond, while the
// window's messages are handled; how many the system took.
long Flood(int port, long count, const std::vector<std::string>& datagrams, PhaseReport& report,
           bool warmUp) {
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to);
    long sent = 0;
    long taken = 0;
    QElapsedTimer wall;
    wall.start();
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const long due =
            std::min(count, static_cast<long>(wall.elapsed() * kDatagramsPerSecond / 1000));
        for (long n = 0; sent < due && n < kMostPerPass; ++n, ++sent) {
            if (warmUp && sent == count / 10)
                report.WarmedUp();
            const std::string& datagram = datagrams[sent % datagrams.size()];
            if (send(sender, datagram.data(), datagram.size(), 0) > 0)
                ++taken;
        }
    });
    pace.start(2);
    Pump([&] { return sent >= count || report.OutOfTime(); },
         static_cast<int>(PhaseReport::kLimitSeconds * 1000));
    close(sender);
    return taken;
}

} // namespace

void RunDiscovery(Season& season, PhaseReport& searching, PhaseReport& connected, long count) {
    TMainForm& form = season.form;
    RefusingPort refusing;
    SinkServer server;
    if (!server.Listen("127.0.0.1")) {
        searching.notes.push_back("cannot listen");
        return;
    }
    form.ZLVBusModus = zmUdp;
    form.ZLVBusServer = "127.0.0.1";
    form.ConnectTimer.SetInterval(RunningClock::kFastRetryMs);
    form.ConnectTimerTimer(form.ConnectTimer);
    const int port = form.UDPZNServerSuche.LocalPort();

    const long half = count / 2;
    long readBefore = season.datagramsRead;
    searching.Start();
    const long taken = Flood(port, half, Datagrams(refusing.port), searching, true);
    searching.End(taken);
    searching.notes.push_back(
        "discovery port " + std::to_string(port) + ", " + std::to_string(taken) + " sent, " +
        std::to_string(season.datagramsRead - readBefore) +
        " handed to the window, valid ones naming a port that " +
        "refuses; connected at the end: " + (form.ZLVBusVerbunden() ? "yes" : "no"));

    {
        ZNResponder responder;
        responder.reply = QByteArray("ZNSERVERPORT:") + QByteArray::number(server.Port());
        if (!Pump([&] { return form.ZLVBusVerbunden(); }, 10000)) {
            connected.notes.push_back("the clock found no server: phase not run");
            return;
        }
    }
    PumpFor(200);
    readBefore = season.datagramsRead;
    connected.Start();
    const long takenConnected = Flood(port, half, Datagrams(server.Port() + 1), connected, true);
    connected.End(takenConnected);
    connected.notes.push_back(std::to_string(takenConnected) + " sent, " +
                              std::to_string(season.datagramsRead - readBefore) +
                              " handed to the window; server accepted " +
                              std::to_string(server.accepted) +
                              ", still connected: " + (form.ZLVBusVerbunden() ? "yes" : "no"));
    form.ConnectTimer.SetInterval(3600 * 1000);
    form.ZLVBusClient.Close();
    PumpFor(100);
}
