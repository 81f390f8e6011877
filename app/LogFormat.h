// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <string>

// Every line of the log goes to standard error as one line. On a terminal or
// in a file it begins with the local time in ISO 8601, with the offset from
// UTC, so that a line from the hour the clocks go back is not ambiguous:
//
//     2026-10-25T02:30:05.120+01:00 warning: velmora.bus: connection to ...
//
// Under systemd (JOURNAL_STREAM naming standard error's device and inode)
// the journal stamps each line itself;
// the line begins instead with its priority as sd-daemon(3) writes it ("<4>"
// for a warning), so that `journalctl -p warning` finds the warnings.
void InstallLogFormat();

// "2026-10-25T02:30:05.120+01:00" for the time given in milliseconds since
// the epoch, in the local zone.
std::string LocalTimeStamp(qint64 msSinceEpoch);
// The sd-daemon priority of a message type: "<3>" for critical, ...
const char* JournalPriority(QtMsgType type);
