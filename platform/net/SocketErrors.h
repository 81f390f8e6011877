// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The socket layer reports errors by their Windows Sockets numbers (10061 for a
// refused connection, ...), which is what users of the bus know from the status
// line and the error texts. This is the one place where Linux's errno values and
// resolver results are turned into those numbers and their descriptions.

constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The Windows Sockets number for an errno value. An errno without a
// counterpart is passed through unchanged (it stays below 10000).
int SocketErrorFromErrno(int errnoValue);

// The Windows Sockets number for a getaddrinfo() result (EAI_...).
int SocketErrorFromResolver(int eaiValue);

// The usual English description of a number returned by the two above.
std::string SocketErrorDescription(int code);

// "Error <code> in function <function>" CR LF <description>: the text of an
// exception for a system call that the operating system refused.
std::string SystemCallErrorText(int code, const std::string& function);

// "10061 (Connection refused)": a number as the log and the tooltip name it.
std::string ErrorText(int code);
