// SPDX-License-Identifier: MIT
#include "platform/net/WSocket.h"

#include "platform/Text.h"
#include "platform/net/AddressResolution.h"
#include "platform/net/SocketFailures.h"

#include <QtGlobal>
#include <cstring>
#include <sys/socket.h>

// Runs the life of a socket session that a derived protocol class fills in through its hooks.
// Connect() checks the settings, resolves them and calls Open(); the two notifiers then lead to
// Readable() and Writable() while the state is wsConnected. Events go out through Raise(), which
// compares session_ and alive_ before and after the handler to learn whether its session still
// stands. Each close passes through Teardown(), which resets the settings, so they must be set
// again before the next Connect().
TWSocket::TWSocket(const char* protocol) : protocol_(protocol) {
    QObject::connect(&readNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnReadable(); });
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated, &context_,
                     [this] { OnWritable(); });
}

// The protocol's destructor has torn the session down while its parts still
// existed; what is left closes with the members.
TWSocket::~TWSocket() = default;

void TWSocket::SetAddr(const std::string& addr) {
    SetWhileClosed(addr_, addr, "Addr");
}

void TWSocket::SetPort(const std::string& port) {
    SetWhileClosed(port_, port, "Port");
}

void TWSocket::SetProto(const std::string& proto) {
    SetWhileClosed(proto_, proto, "Proto");
}

void TWSocket::SetWhileClosed(std::string& setting, const std::string& value, const char* name) {
    // Compared before trimming: with "80" stored, " 80" counts as a different value and raises
    // unless the socket is closed.
    if (value == setting)
        return;
    if (state_ != wsClosed)
        throw ESocketException(std::string("Cannot change ") + name + " if not closed");
    setting = Trim(value);
}

SocketAddress TWSocket::LocalAddress() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (!fd_.valid() || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) < 0)
        return {};
    return SocketAddress(reinterpret_cast<const sockaddr*>(&local), length);
}

int TWSocket::LocalPort() const {
    return LocalAddress().Port();
}

void TWSocket::Connect() {
    if (state_ != wsClosed)
        throw ESocketException("Connect: Socket already in use");
    if (port_.empty())
        throw ESocketException("Connect: No Port Specified");
    if (proto_ != protocol_)
        throw ESocketException("Connect: Unsupported protocol '" + proto_ + "'");

    std::uint16_t port = 0;
    std::optional<SocketAddress> address;
    try {
        port = ResolvePort(port_, proto_);
        address = ParseAddr(addr_);
    } catch (const ESocketException& e) {
        throw ESocketException(std::string("connect: ") + e.what());
    }
    if (address)
        address->SetPort(port);
    // A handler may close and reconnect before it returns: session 5 becomes 6 in Teardown() and 7
    // here, so the Raise() that began in 5 returns false although the state is not wsClosed.
    ++session_;
    Open(address, port);
}

void TWSocket::Close() {
    if (state_ != wsClosed)
        CloseSession(0);
}

bool TWSocket::MaySend(const std::string& text) const {
    if (state_ != wsConnected)
        throw ESocketException("Send: Socket not connected");
    return !text.empty();
}

void TWSocket::StartReading() {
    readNotifier_.setSocket(fd_.get());
    readNotifier_.setEnabled(true);
}

void TWSocket::OnReadable() {
    try {
        if (state_ == wsConnected)
            Readable();
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

void TWSocket::OnWritable() {
    try {
        if (state_ == wsConnected)
            Writable();
        else
            writeNotifier_.setEnabled(false);
    } catch (...) {
        // Nothing escapes into Qt's dispatch.
    }
}

bool TWSocket::Raise(const Event& event, std::uint16_t error) {
    if (!event)
        return state_ != wsClosed;
    const std::weak_ptr<bool> alive = alive_;
    const auto session = session_;
    // A copy: the handler may destroy the component and, with it, the event.
    const Event handler = event;
    try {
        handler(*this, error);
    } catch (...) {
        // Checked first, as session_ and state_ are gone once the handler has destroyed the
        // component.
        if (alive.expired())
            return false;
        // A session the handler opened itself is left alone. A throwing OnSessionClosed handler
        // finds wsClosed here, so the close is not raised twice.
        if (session == session_ && state_ != wsClosed)
            CloseSession(0);
        return false;
    }
    return !alive.expired() && session == session_ && state_ != wsClosed;
}

void TWSocket::CloseSession(std::uint16_t error) {
    // Torn down before the event, so that the handler sees wsClosed and may call Connect() at
    // once.
    Teardown();
    Raise(OnSessionClosed, error);
}

void TWSocket::CloseOnFailure(const char* function, int errnoValue) {
    if (IsProgramFault(errnoValue))
        qCritical("socket component: %s on a descriptor it does not own: %s", function,
                  std::strerror(errnoValue));
    CloseSession(SocketErrorCode(errnoValue));
}

void TWSocket::Teardown() {
    // Both notifiers stop before the descriptor closes, as the system may give its number to
    // another file.
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    Release();
    fd_.reset();
    state_ = wsClosed;
    addr_.clear();
    port_.clear();
    proto_ = "tcp";
    ++session_;
}
