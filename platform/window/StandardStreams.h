// SPDX-License-Identifier: MIT
#pragma once

// The standard streams of a program that runs for months under whatever
// started it. Call first thing in main, before anything opens a file.
//
// Descriptors 0, 1 and 2 are kept open: one that was closed at the start is
// opened on /dev/null, so that the next file or socket the program opens can
// never become its standard error and receive the log.
//
// A write to a pipe whose reader went (`velmora 2>&1 | tee`, tee ended) fails
// with EPIPE instead of ending the program with SIGPIPE: the log is lost,
// never the clock.
void KeepStandardStreamsSafe();
