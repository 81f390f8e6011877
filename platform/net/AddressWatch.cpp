// SPDX-License-Identifier: MIT
#include "platform/net/AddressWatch.h"

#include "platform/net/NetworkInterfaces.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

// The address an announcement is about: the interface's own, IFA_LOCAL
// where there is one (IFA_ADDRESS is then the far end of a point-to-point
// link), else IFA_ADDRESS.
bool Names(const ifaddrmsg* message, std::size_t length, const SocketAddress& address) {
    if (message->ifa_family != address.Family())
        return false;
    const bool v4 = message->ifa_family == AF_INET;
    const void* own = v4 ? static_cast<const void*>(
                               &reinterpret_cast<const sockaddr_in*>(address.Get())->sin_addr)
                         : static_cast<const void*>(
                               &reinterpret_cast<const sockaddr_in6*>(address.Get())->sin6_addr);
    const std::size_t size = v4 ? sizeof(in_addr) : sizeof(in6_addr);
    const rtattr* local = nullptr;
    const rtattr* any = nullptr;
    auto attributeLength = static_cast<int>(length);
    for (const rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, attributeLength);
         attribute = RTA_NEXT(attribute, attributeLength)) {
        if (RTA_PAYLOAD(attribute) != size)
            continue;
        if (attribute->rta_type == IFA_LOCAL)
            local = attribute;
        else if (attribute->rta_type == IFA_ADDRESS)
            any = attribute;
    }
    const rtattr* named = local != nullptr ? local : any;
    return named != nullptr && std::memcmp(RTA_DATA(named), own, size) == 0;
}

// NLMSG_OK's test. The macro compares the header's unsigned length with the
// signed remainder, which clang reports as a sign comparison where it is
// used; here the remainder is known not to be negative before it is cast.
bool MessageFits(const nlmsghdr* message, int remaining) {
    if (remaining < static_cast<int>(sizeof(nlmsghdr)))
        return false;
    return message->nlmsg_len >= sizeof(nlmsghdr) &&
           message->nlmsg_len <= static_cast<unsigned int>(remaining);
}

} // namespace

AddressWatch::AddressWatch() {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
}

bool AddressWatch::Watch(const SocketAddress& address, std::function<void()> gone) {
    Stop();
    if (address.Family() != AF_INET && address.Family() != AF_INET6) {
        errno = EAFNOSUPPORT;
        return false;
    }
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid())
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups =
        (address.Family() == AF_INET ? RTMGRP_IPV4_IFADDR : RTMGRP_IPV6_IFADDR) | RTMGRP_LINK;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    fd_ = std::move(fd);
    address_ = address;
    gone_ = std::move(gone);
    notifier_.setSocket(fd_.get());
    notifier_.setEnabled(true);
    // It may have gone between the connect and now, unannounced to this
    // socket: told from the loop, as an announcement would be.
    if (HolderOf(address_).state == AddressHolder::State::Gone) {
        const std::uint64_t watch = ++watches_;
        QTimer::singleShot(0, &notifier_, [this, watch] {
            if (watch == watches_ && fd_.valid())
                Report();
        });
    }
    return true;
}

void AddressWatch::WatchCarrier(unsigned int index, CarrierAnnounced announced) {
    carrierIndex_ = index;
    carrierAnnounced_ = std::move(announced);
}

void AddressWatch::Report() {
    const std::function<void()> gone = std::move(gone_);
    Stop();
    if (gone)
        gone(); // may destroy this watch
}

void AddressWatch::Stop() {
    ++watches_;
    notifier_.setEnabled(false);
    fd_.reset();
    gone_ = nullptr;
    carrierIndex_ = 0;
    carrierAnnounced_ = nullptr;
}

void AddressWatch::OnReadable() {
    alignas(nlmsghdr) char buffer[8192];
    bool announced = false;
    bool carrierAnnounced = false;
    std::optional<bool> carrier;
    while (fd_.valid()) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd_.get(), buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Announcements were lost while the queue was full: one of
            // them may have been the one.
            if (errno == ENOBUFS) {
                announced = carrierAnnounced = true;
                carrier.reset();
            }
            if (errno == EINTR || errno == ENOBUFS)
                continue;
            break;
        }
        // Only the kernel speaks for the machine's addresses and links.
        if (from.nl_pid != 0)
            continue;
        const Announced read = Read(buffer, static_cast<std::size_t>(n));
        announced = announced || read.addressGone;
        // The kernel fills each word in as the interface is then: a later
        // one tells more than any lost before it.
        if (read.carrier) {
            carrier = read.carrier;
            carrierAnnounced = true;
        }
    }
    // The address may still be on another interface, or a second address
    // of its subnet took its place: what counts is whether it is anywhere.
    if (announced && HolderOf(address_).state == AddressHolder::State::Gone)
        return Report();
    // A lost announcement may have been the carrier's: the watcher is told
    // that it cannot know.
    if (carrierAnnounced && carrierAnnounced_) {
        const CarrierAnnounced told = carrierAnnounced_;
        told(carrier); // may end or destroy this watch
    }
}

AddressWatch::Announced AddressWatch::Read(const char* data, std::size_t length) const {
    Announced announced;
    auto remaining = static_cast<int>(length);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(data); MessageFits(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
        if (message->nlmsg_type == RTM_NEWLINK || message->nlmsg_type == RTM_DELLINK) {
            if (carrierIndex_ == 0 || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                continue;
            const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
            if (link->ifi_index != static_cast<int>(carrierIndex_))
                continue;
            announced.carrier =
                message->nlmsg_type == RTM_NEWLINK && FlagsSayCarrier(link->ifi_flags);
            continue;
        }
        if (message->nlmsg_type != RTM_DELADDR ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            continue;
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
        if (Names(address, message->nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg)), address_))
            announced.addressGone = true;
    }
    return announced;
}
