// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/SocketException.h"

#include <cstdint>

// What an errno from a socket call means to the socket component: the one
// place where its parts (TCP client, UDP socket, connector, datagram sender)
// decide whether a failure is an outcome, a broken connection, a passing
// refusal or a fault.

// The call would have to wait: try again when the system says.
bool WouldBlock(int errnoValue);

// A connect failure that comes from the network or its rules, not from the
// settings: reported as the attempt's outcome, like every other, and not as an
// error of the call, so that the next attempt follows.
bool IsConnectOutcome(int errnoValue);

// The system is short of descriptors, memory or buffers for the moment
// (EMFILE, ENFILE, ENOMEM, ENOBUFS): a socket that cannot be made now can be
// made a second later, so this too is an outcome of the attempt, retried.
bool IsPassingShortage(int errnoValue);

// This machine does not speak the address's family (IPv6 switched off).
bool IsFamilyNotSpoken(int errnoValue);

// A send or receive that finds the connection gone: the socket is closed
// instead of raising.
bool IsBrokenConnection(int errnoValue);

// The system cannot take a datagram at the moment; the next one tries again.
bool CannotTakeDatagramNow(int errnoValue);

// The component lost track of its own descriptor: a fault of the program.
bool IsProgramFault(int errnoValue);

// The Windows Sockets number of an errno, as events carry it.
std::uint16_t SocketErrorCode(int errnoValue);

// The exception for a system call that the operating system refused.
ESocketException SystemCallFailure(int errnoValue, const char* function);
