// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"
#include "bus/ZLVBusVorgaben.h"
#include "platform/files/StringList.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The configuration file is a plain text file in which every line that counts
// names its own section and carries one entry:
//
//     <ZLV-BUS> SERVER: 192.168.1.20
//     <ZLV-BUS> IPPORT: 50099
//     <ZLV-BUS> MODUS: NEU
//     <ZLV-BUS> NETZKARTEN: enp3s0, enp4s0
//
// The "<" must be the first character of the line; section name, entry text
// and value are trimmed of every character of code 0 to 32. Names, keys and
// mode words are compared byte for byte. Any other line is ignored.

// The file to read: the argument followed by ".ini" when an entry of that
// name exists and is not a directory; else the argument itself when it ends
// in ".ini" and is such an entry; otherwise "Quelt.ini". Relative names
// refer to the current working directory.
std::string KonfigurationsDateiName(const std::string& argument);
// Whether the argument ends in ".ini".
bool EndetAufIni(std::string_view argument);

// The most a configuration file may hold. One written by hand is a few
// hundred bytes; 64 KiB leaves room for all the comments an operator may
// write and bounds what a wrong file in its place (a log, an image) costs.
constexpr std::size_t kKonfigurationGroesste = 64 * 1024;
// How long the reading waits for another process to finish writing the
// file, looking every 50 ms. An editor or a deployment tool holds its write
// lock for the milliseconds its save takes, on a slow network file system
// perhaps some hundred; the file is read once, before the window appears, so
// the wait delays the start and never a telegram. A writer that holds on
// longer is keeping the file, not saving it, and more waiting would not help.
constexpr std::chrono::milliseconds kKonfigurationWartezeit{1000};

// Loads the configuration file with those limits, a UTF-8 byte-order mark at
// its start left out: a file saved by an editor on Windows reads as the same
// file saved without one. Raises EFOpenError as TStringList::LoadFromFile
// does, a file larger than the limit included.
TLoadReport LadeKonfiguration(TStringList& zeilen, const std::string& datei);

// The card names of a NETZKARTEN value.
std::vector<std::string> NetzkartenAusText(std::string_view text);

// The settings of the bus, as the lines leave them.
struct KonfigurationsWerte {
    std::string server = kZLVBusServerVorgabe;
    std::string port = kZLVBusPortVorgabe;
    TZLVBusModus modus = kZLVBusModusVorgabe;
    // The network cards that the discovery probe may leave through and its
    // replies come in by; empty: every card.
    std::vector<std::string> netzkarten;
};

// What an operator should hear of the lines, beside what the reading takes:
// every line that begins with "<" (or would, but for a byte-order mark or
// blanks before it) and is not understood, and a MODUS whose
// word is not one of the three, each with its line number (from 1) and why.
// Text of the file is quoted, long text cut short. The first
// kHoechstHinweise of them are kept, the rest only counted.
//
// A file written by hand has a few mistakes at most, and twenty shows every
// one of them; a file that is no configuration at all (a log, a program)
// would otherwise cost a warning for each of its lines.
constexpr int kHoechstHinweise = 20;
struct KonfigurationsBefund {
    struct Hinweis {
        int zeile;
        std::string warum;
    };
    std::vector<Hinweis> hinweise;
    int weitere = 0;    // lines beyond the first kHoechstHinweise not understood
    int verstanden = 0; // lines that set SERVER, IPPORT, NETZKARTEN, or MODUS to a word taken
    bool modusGesetzt = false; // a MODUS line with a word the reading takes
};

// The settings and the findings, from the same pass over the lines, so that
// the warnings cannot disagree with what was taken.
struct Konfiguration {
    KonfigurationsWerte werte;
    KonfigurationsBefund befund;
};

// Applies the lines in order to konfiguration.werte, which holds the
// defaults on entry: for each key the last matching line decides; for
// "MODUS" the last one whose value is "ALT", "NEU" or "UDP". NETZKARTEN
// names the cards, separated by commas or blanks; an empty value names
// none, which means every card. The findings replace konfiguration.befund.
// Should memory run out on the way, what the lines before set stays set.
void LiesKonfiguration(const TStringList& zeilen, Konfiguration& konfiguration);
