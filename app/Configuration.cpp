// SPDX-License-Identifier: MIT
#include "app/Configuration.h"

#include "platform/Text.h"

#include <sys/stat.h>

namespace {

constexpr const char* kDateiEndung = ".ini";
constexpr const char* kStandardDatei = "Quelt.ini";
constexpr const char* kAbschnitt = "ZLV-BUS";

bool IstDateiOhneVerzeichnis(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

std::string KonfigurationsDateiName(const std::string& argument) {
    const std::string kandidat = argument + kDateiEndung;
    return IstDateiOhneVerzeichnis(kandidat) ? kandidat : kStandardDatei;
}

void WerteKonfigurationAus(const TStringList& zeilen, std::string& server, std::string& port,
                           TZLVBusModus& modus) {
    for (const std::string& zeile : zeilen.Lines()) {
        if (zeile.empty() || zeile.front() != '<')
            continue;
        const std::size_t ende = zeile.find('>');
        if (ende == std::string::npos || ende == 1)
            continue;
        if (Trim(std::string_view(zeile).substr(1, ende - 1)) != kAbschnitt)
            continue;
        const std::string eintrag = Trim(std::string_view(zeile).substr(ende + 1));

        // Takes the value when the entry text starts with the key and a colon.
        const auto HoleWert = [&eintrag](const std::string& schluessel, std::string& ziel) {
            const std::string kopf = schluessel + ":";
            if (eintrag.compare(0, kopf.size(), kopf) == 0)
                ziel = Trim(std::string_view(eintrag).substr(kopf.size()));
        };

        std::string modusText;
        HoleWert("SERVER", server);
        HoleWert("IPPORT", port);
        HoleWert("MODUS", modusText);
        for (const TZLVBusModus kandidat : {zmAlt, zmNeu, zmUdp}) {
            if (modusText == kZLVBusModusWorte[kandidat])
                modus = kandidat;
        }
    }
}
