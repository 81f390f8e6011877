// SPDX-License-Identifier: MIT
#include "platform/net/SocketFailures.h"

#include "platform/net/SocketErrors.h"

#include <cerrno>

bool WouldBlock(int errnoValue) {
    return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK;
}

// A route or a firewall rule that forbids the server, and a local port range
// that is used up, can pass as surely as a server that is down.
bool IsConnectOutcome(int errnoValue) {
    switch (errnoValue) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
    case EACCES:        // a prohibit route
    case EPERM:         // a firewall rule that drops
    case EINVAL:        // a blackhole route; the call itself is always well-formed
    case EADDRNOTAVAIL: // no free local port
        return true;
    default:
        return false;
    }
}

bool IsPassingShortage(int errnoValue) {
    return errnoValue == EMFILE || errnoValue == ENFILE || errnoValue == ENOMEM ||
           errnoValue == ENOBUFS;
}

bool IsFamilyNotSpoken(int errnoValue) {
    return errnoValue == EAFNOSUPPORT || errnoValue == EPROTONOSUPPORT;
}

// EBADF and ENOTSOCK are not among them: they are faults to be seen.
bool IsBrokenConnection(int errnoValue) {
    switch (errnoValue) {
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return true;
    default:
        return false;
    }
}

// Besides a full queue this is a network that is down or has no route yet, as
// while a machine boots, or a rule that forbids the datagram for now: Linux
// refuses such a send at once, where other systems take it and let it go
// nowhere.
bool CannotTakeDatagramNow(int errnoValue) {
    switch (errnoValue) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case ENODEV: // an interface that went between its lookup and the send
    case ENXIO:
    case EADDRNOTAVAIL: // its address went
    case EPERM:         // a firewall rule that forbids it, which may be lifted
    case EACCES:        // a prohibit route, likewise
        return true;
    default:
        return false;
    }
}

bool IsProgramFault(int errnoValue) {
    return errnoValue == EBADF || errnoValue == ENOTSOCK;
}

std::uint16_t SocketErrorCode(int errnoValue) {
    return static_cast<std::uint16_t>(SocketErrorFromErrno(errnoValue));
}

ESocketException SystemCallFailure(int errnoValue, const char* function) {
    return ESocketException(SystemCallErrorText(SocketErrorFromErrno(errnoValue), function));
}
