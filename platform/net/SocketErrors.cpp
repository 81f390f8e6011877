// SPDX-License-Identifier: MIT
#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

// One row of the table that SocketErrorFromErrno() searches.
struct ErrnoMapping {
    int errnoValue;
    int code;
};

// Several errno values may share a number, so the mapping cannot be reversed: EACCES and EPERM
// both give 10013, ESHUTDOWN and EPIPE both 10058. EWOULDBLOCK needs no row, as on Linux it equals
// EAGAIN.
constexpr ErrnoMapping kErrnoMappings[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {EPIPE, WSAESHUTDOWN},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

// One row of the texts, keyed by the Windows Sockets number and not by errno.
struct Description {
    int code;
    const char* text;
};

// A number added to the mappings above needs a row here as well, or it is described as "Unknown
// Error".
constexpr Description kDescriptions[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
};

} // namespace

// Takes the first row that matches. Without one the value comes back as it is: ENOENT, 2 on Linux,
// stays 2, and SocketErrorDescription() later recognizes it by its size.
int SocketErrorFromErrno(int errnoValue) {
    for (const auto& m : kErrnoMappings) {
        if (m.errnoValue == errnoValue)
            return m.code;
    }
    return errnoValue;
}

// For EAI_SYSTEM the real cause is in errno, so this must be called before any other call can
// overwrite it. EAI_MEMORY gets 10055, the number that ENOMEM has in the table.
int SocketErrorFromResolver(int eaiValue) {
    switch (eaiValue) {
    case EAI_NONAME:
    case EAI_ADDRFAMILY:
        return WSAHOST_NOT_FOUND;
    case EAI_NODATA:
        return WSANO_DATA;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_SERVICE:
        return WSANO_DATA;
    case EAI_MEMORY:
        return 10055;
    case EAI_SYSTEM:
        return SocketErrorFromErrno(errno);
    default:
        return WSANO_RECOVERY;
    }
}

std::string SocketErrorDescription(int code) {
    for (const auto& d : kDescriptions) {
        if (d.code == code)
            return d.text;
    }
    // Below 10000 lie the errno values passed through unmapped, for which the system has a text.
    // Zero, negative numbers and those from 10000 up without a row fall through to the last line.
    if (code > 0 && code < 10000)
        return std::strerror(code);
    return "Unknown Error";
}

// Expects a number that is already converted, not a raw errno: 10061 and "connect" give "Error
// 10061 in function connect", then CR LF and "Connection refused".
std::string SystemCallErrorText(int code, const std::string& function) {
    return "Error " + std::to_string(code) + " in function " + function + "\r\n" +
           SocketErrorDescription(code);
}

std::string ErrorText(int code) {
    std::string description = SocketErrorDescription(code);
    // Its usual description sounds as if the host did not exist.
    if (code == WSATRY_AGAIN)
        description += ": the name server cannot answer now";
    // The addition for WSATRY_AGAIN lands inside the parentheses: "11002 (Non-authoritative host
    // not found: the name server cannot answer now)". SocketErrorDescription() itself still
    // returns the plain text.
    return std::to_string(code) + " (" + description + ")";
}
