// SPDX-License-Identifier: MIT
#pragma once

#include "bus/ZLVBusModus.h"
#include "platform/window/StringList.h"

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
// name exists and is not a directory, otherwise "Quelt.ini". Relative names
// refer to the current working directory.
std::string KonfigurationsDateiName(const std::string& argument);

// Applies the lines in order: for each key the last matching line decides;
// for "MODUS" the last one whose value is "ALT", "NEU" or "UDP". NETZKARTEN
// names the network cards that the discovery probe may leave through and its
// replies come in by, separated by commas or blanks; without it, every card.
void WerteKonfigurationAus(const TStringList& zeilen, std::string& server, std::string& port,
                           TZLVBusModus& modus, std::vector<std::string>* netzkarten = nullptr);

// The card names of a NETZKARTEN value.
std::vector<std::string> NetzkartenAusText(std::string_view text);

// What an operator should hear of the lines, beside what the reading takes:
// every line that begins with "<" (or would, but for a byte-order mark or
// blanks before it) and is not understood, and a MODUS whose
// word is not one of the three, each with its line number (from 1) and why.
// The reading itself is not changed by it.
struct KonfigurationsBefund {
    struct Hinweis {
        int zeile;
        std::string warum;
    };
    std::vector<Hinweis> hinweise;
    int verstanden = 0; // lines that set SERVER, IPPORT, NETZKARTEN, or MODUS to a word taken
    bool modusGesetzt = false; // a MODUS line with a word the reading takes
};
KonfigurationsBefund PruefeKonfiguration(const TStringList& zeilen);
