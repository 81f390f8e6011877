// SPDX-License-Identifier: MIT
#include "platform/net/UdpSocket.h"

#include "platform/net/AddressResolution.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/SocketFailures.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <time.h>

namespace {

// Room for what each read asks the system to tell: where and when.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec));

std::chrono::nanoseconds SinceEpoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// The wall-clock `stamp` on the steady clock, by the offset between the two
// clocks at the read. A datagram never arrives after it is read, whatever
// the wall clock did in between.
std::chrono::steady_clock::time_point ArrivedAt(const timespec& stamp, const timespec& wallNow,
                                                std::chrono::steady_clock::time_point readAt) {
    const auto waited = SinceEpoch(wallNow) - SinceEpoch(stamp);
    if (waited <= std::chrono::nanoseconds::zero())
        return readAt;
    return readAt - std::chrono::duration_cast<std::chrono::steady_clock::duration>(waited);
}

} // namespace

UdpSocket::UdpSocket() : TWSocket("udp") {
    readPause_.setSingleShot(true);
    QObject::connect(&readPause_, &QTimer::timeout, &readPause_, [this] {
        if (state_ == wsConnected && fd_.valid())
            readNotifier_.setEnabled(true);
    });
}

UdpSocket::~UdpSocket() {
    Teardown();
}

// The clock gives the discovery socket a dotted address only.
std::optional<SocketAddress> UdpSocket::ParseAddr(const std::string& addr) const {
    return ResolveIPv4Host(addr);
}

void UdpSocket::Open(const std::optional<SocketAddress>& address, std::uint16_t /*port*/) {
    fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
        const int error = errno;
        // Short of descriptors or memory for now: the socket stays closed
        // with the number, and the next Connect() tries again.
        if (IsPassingShortage(error)) {
            lastError_ = SocketErrorFromErrno(error);
            return;
        }
        FailSetup("socket", error);
    }
    state_ = wsOpened;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        FailSetup("bind", errno);
    const int on = 1;
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        FailSetup("setsockopt", errno);
    // Each datagram read tells the interface it came in by and the address
    // it was sent to.
    if (setsockopt(fd_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) < 0)
        FailSetup("setsockopt", errno);
    // And when it arrived. Without the stamps a datagram counts as arriving
    // when it is read, which is all a socket could tell before.
    arrivalStamps_ = setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;

    // ParseAddr() always gives one, which Connect() has given the port.
    destination_ = *address;
    StartReading();
    state_ = wsConnected;
    Raise(OnSessionConnected, 0);
}

void UdpSocket::FailSetup(const char* function, int errnoValue) {
    // The half-made socket is released, so that a later Connect() starts fresh.
    Teardown();
    throw SystemCallFailure(errnoValue, function);
}

int UdpSocket::SendStr(const std::string& text) {
    if (!MaySend(text))
        return 0;
    const int error = datagrams_.Send(fd_.get(), destination_, text);
    return error == 0 ? static_cast<int>(text.size()) : DatagramNotSent(error);
}

int UdpSocket::DatagramNotSent(int error) {
    lastError_ = SocketErrorFromErrno(error);
    if (CannotTakeDatagramNow(error))
        return 0; // dropped; the caller's next datagram tries again
    if (IsBrokenConnection(error)) {
        CloseSession(SocketErrorCode(error));
        return -1;
    }
    throw SystemCallFailure(error, "sendto");
}

int UdpSocket::ReceiveFrom(char* buffer, int size, sockaddr_in& from, int& fromLength,
                           Arrival* arrival) {
    if (!fd_.valid()) {
        lastError_ = WSAENOTSOCK;
        return -1;
    }
    iovec part{buffer, static_cast<std::size_t>(std::max(size, 0))};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen =
        static_cast<socklen_t>(std::clamp(fromLength, 0, static_cast<int>(sizeof(sockaddr_in))));
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[kControlSize] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT);
    const int readError = errno;
    // Both clocks as close to the read as can be, the wall clock first: the
    // offset then errs late, never early, and `at` stays after the arrival.
    timespec wallNow{};
    const bool haveWallNow = arrivalStamps_ && clock_gettime(CLOCK_REALTIME, &wallNow) == 0;
    const auto readAt = std::chrono::steady_clock::now();
    if (n < 0) {
        lastError_ = SocketErrorFromErrno(readError);
        return -1;
    }
    if (message.msg_flags & MSG_TRUNC) {
        // Too long for the buffer: the rest is gone, so the read has failed.
        lastError_ = WSAEMSGSIZE;
        return -1;
    }
    fromLength = static_cast<int>(message.msg_namelen);
    if (arrival != nullptr) {
        *arrival = {};
        arrival->at = readAt;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                arrival->index = static_cast<unsigned int>(info.ipi_ifindex);
                arrival->to = info.ipi_addr;
            } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
                       haveWallNow) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                arrival->at = ArrivedAt(stamp, wallNow, readAt);
            }
        }
    }
    return static_cast<int>(n);
}

int UdpSocket::DropFloodBacklog(int most) {
    const auto now = std::chrono::steady_clock::now();
    if (!fd_.valid() || (!readPause_.isActive() && !readLimit_.Spent(now)))
        return 0;
    int dropped = std::min(readLimit_.Dropped(), most);
    char discard;
    while (dropped < most && ::recv(fd_.get(), &discard, sizeof discard, MSG_DONTWAIT) >= 0)
        ++dropped;
    readLimit_.StartSlice(now);
    readPause_.stop();
    readNotifier_.setEnabled(state_ == wsConnected);
    return dropped;
}

std::optional<in_addr> UdpSocket::PeekSender(bool& waiting) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    char first;
    if (::recvfrom(fd_.get(), &first, sizeof first, MSG_PEEK | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &length) < 0) {
        // A failure other than an empty queue is the read's to report.
        waiting = errno != EAGAIN && errno != EWOULDBLOCK;
        return std::nullopt;
    }
    waiting = true;
    if (from.sin_family != AF_INET)
        return std::nullopt;
    return from.sin_addr;
}

// A run of dropped datagrams takes one notification: the flood costs no
// wake-up of its own for each.
bool UdpSocket::WithinReadLimit() {
    if (!readLimit_.Limits())
        return true;
    for (;;) {
        bool waiting = false;
        const std::optional<in_addr> sender = PeekSender(waiting);
        if (!waiting)
            return false;
        const auto now = std::chrono::steady_clock::now();
        switch (readLimit_.Next(sender, now)) {
        case ReadLimit::Step::Raise:
            return true;
        case ReadLimit::Step::Drop: {
            char discard;
            if (::recv(fd_.get(), &discard, sizeof discard, MSG_DONTWAIT) < 0)
                return false;
            continue;
        }
        case ReadLimit::Step::Stop:
            readNotifier_.setEnabled(false);
            readPause_.start(
                std::chrono::ceil<std::chrono::milliseconds>(readLimit_.SliceEnd() - now));
            return false;
        }
    }
}

// One event per notification: the notifier fires again while datagrams wait.
void UdpSocket::Readable() {
    if (!WithinReadLimit())
        return;
    if (OnDataAvailable) {
        Raise(OnDataAvailable, 0);
    } else {
        char discard;
        ::recv(fd_.get(), &discard, sizeof discard, MSG_DONTWAIT);
    }
}

// A datagram socket never queues what it sends, so it never asks to write.
void UdpSocket::Writable() {
    writeNotifier_.setEnabled(false);
}

void UdpSocket::Release() {
    arrivalStamps_ = false;
    readPause_.stop();
    readLimit_.StartSlice({});
}
