// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <string>

// Every line of the log goes to standard error as one line. On a terminal or
// in a file it begins with the local time in ISO 8601, with the offset from
// UTC, so that a line from the hour the clocks go back is not ambiguous:
//
//     2026-10-25T02:30:05.120+01:00 warning: velmora.bus: connection to ...
//
// A message is one line, whatever it holds: control characters, line ends
// among them, are written escaped (ESC as "\x1b", CR LF as "\r\n", the C1
// controls and the bidirectional overrides as "\u009b" and the like), so that
// no text from a file or from the network can move the cursor, retitle the
// terminal, colour the text or forge a line of its own. Bytes that are not
// UTF-8 reach the log as U+FFFD, as Qt reads a message's "%s".
//
// Under systemd (JOURNAL_STREAM naming standard error's device and inode)
// the journal stamps each line itself;
// the line begins instead with its priority as sd-daemon(3) writes it ("<4>"
// for a warning), so that `journalctl -p warning` finds the warnings.
//
// The lines leave from a thread of their own (LogWriter): a standard error
// that takes nothing never holds the clock.
void InstallLogFormat();
// Waits, at most `most`, until every line logged so far was written; false
// when some still wait. Before the program ends.
bool FlushLog(std::chrono::milliseconds most = std::chrono::seconds(1));

// The level a message is written at: its own, but for notes of Qt's that are
// no warning for this clock, which are written as debug messages. Qt's
// offscreen platform warns for every window shown that it cannot pass the
// window's size hints on, to a window manager it does not have.
QtMsgType LogLevel(QtMsgType type, const char* category, const QString& message);

// The message as the log writes it, every character that a terminal would
// act on written escaped instead.
QString EscapedForLog(const QString& message);

// A line of the log holds at most this many characters of its message; what
// is beyond is cut and counted. A text from a file or the network (a 60 KB
// SERVER, a flood of card names) makes one readable line, not a page.
constexpr qsizetype kLogLineMost = 1024;
// The escaped message, cut to `most` characters with
// " ... (N more characters cut)" behind, where it is longer.
QString CappedForLog(const QString& escaped, qsizetype most = kLogLineMost);

// A message that repeats what it was given (an option, a file name) holds at
// most this many characters of it: a 10,000-character argument is named, not
// copied onto the terminal.
constexpr qsizetype kEchoedMost = 200;
// The text as a message to the terminal repeats it: escaped as the log
// escapes, and cut to kEchoedMost characters with the count of the rest.
QString EchoedForTerminal(const QString& text);

// "2026-10-25T02:30:05.120+01:00" for the time given in milliseconds since
// the epoch, in the local zone.
std::string LocalTimeStamp(qint64 msSinceEpoch);
// The sd-daemon priority of a message type: "<3>" for critical, ...
const char* JournalPriority(QtMsgType type);
