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

// Text of the file as a warning quotes it: whole when it is short, else its
// start, cut before a character, with the length of the whole. A line may
// be as long as the file; the warning that names it need not be.
std::string Zitat(std::string_view text) {
    constexpr std::size_t kLaenge = 60;
    if (text.size() <= kLaenge)
        return "\"" + std::string(text) + "\"";
    std::size_t ende = kLaenge;
    while (ende > 0 && (static_cast<unsigned char>(text[ende]) & 0xC0) == 0x80)
        --ende;
    return "\"" + std::string(text.substr(0, ende)) + "...\" (" + std::to_string(text.size()) +
           " bytes)";
}

} // namespace

bool EndetAufIni(std::string_view argument) {
    const std::string_view endung(kDateiEndung);
    return argument.size() >= endung.size() &&
           argument.substr(argument.size() - endung.size()) == endung;
}

std::string KonfigurationsDateiName(const std::string& argument) {
    const std::string kandidat = argument + kDateiEndung;
    if (IstDateiOhneVerzeichnis(kandidat))
        return kandidat;
    // Named with its ending, as a file manager or a habit from Windows
    // writes it.
    if (EndetAufIni(argument) && IstDateiOhneVerzeichnis(argument))
        return argument;
    return kStandardDatei;
}

std::vector<std::string> NetzkartenAusText(std::string_view text) {
    std::vector<std::string> namen;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t ende = text.find_first_of(", \t", i);
        const std::string_view name =
            text.substr(i, ende == std::string_view::npos ? ende : ende - i);
        if (!name.empty())
            namen.emplace_back(name);
        if (ende == std::string_view::npos)
            break;
        i = ende + 1;
    }
    return namen;
}

TLoadReport LadeKonfiguration(TStringList& zeilen, const std::string& datei) {
    TLoadLimits grenzen;
    grenzen.maxBytes = kKonfigurationGroesste;
    grenzen.writerWait = kKonfigurationWartezeit;
    grenzen.step = std::chrono::milliseconds(50);
    grenzen.skipUtf8ByteOrderMark = true;
    return zeilen.LoadFromFile(datei, grenzen);
}

void WerteKonfigurationAus(const TStringList& zeilen, std::string& server, std::string& port,
                           TZLVBusModus& modus, std::vector<std::string>* netzkarten) {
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
        std::string karten = "\n"; // no value holds a line end
        HoleWert("NETZKARTEN", karten);
        if (netzkarten != nullptr && karten != "\n")
            *netzkarten = NetzkartenAusText(karten);
        for (const TZLVBusModus kandidat : {zmAlt, zmNeu, zmUdp}) {
            if (modusText == kZLVBusModusWorte[kandidat])
                modus = kandidat;
        }
    }
}

KonfigurationsBefund PruefeKonfiguration(const TStringList& zeilen) {
    KonfigurationsBefund befund;
    int nummer = 0;
    for (const std::string& zeile : zeilen.Lines()) {
        ++nummer;
        const auto hinweis = [&](std::string warum) {
            if (static_cast<int>(befund.hinweise.size()) < kHoechstHinweise)
                befund.hinweise.push_back({nummer, std::move(warum)});
            else
                ++befund.weitere;
        };
        if (zeile.empty() || zeile.front() != '<') {
            // A byte-order mark or blanks before the "<" hide the line. The
            // mark that begins a file is gone by now (LadeKonfiguration); one
            // further in comes from files joined together.
            std::string_view rest(zeile);
            if (rest.substr(0, 3) == "\xEF\xBB\xBF")
                rest.remove_prefix(3);
            const std::string inhalt = Trim(rest);
            if (!inhalt.empty() && inhalt.front() == '<')
                hinweis("something stands before the \"<\" (a byte-order mark or blanks): not "
                        "taken");
            continue;
        }
        const std::size_t ende = zeile.find('>');
        if (ende == std::string::npos) {
            hinweis("no \">\" closes the section name");
            continue;
        }
        const std::string abschnitt = Trim(std::string_view(zeile).substr(1, ende - 1));
        if (abschnitt != kAbschnitt) {
            hinweis("the section is " + Zitat(abschnitt) + ", not \"" + kAbschnitt + "\"");
            continue;
        }
        const std::string eintrag = Trim(std::string_view(zeile).substr(ende + 1));
        const std::size_t doppelpunkt = eintrag.find(':');
        const std::string schluessel = eintrag.substr(0, doppelpunkt);
        if (doppelpunkt == std::string::npos ||
            (schluessel != "SERVER" && schluessel != "IPPORT" && schluessel != "MODUS" &&
             schluessel != "NETZKARTEN")) {
            hinweis(Zitat(eintrag) + " is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:");
            continue;
        }
        if (schluessel != "MODUS") {
            ++befund.verstanden;
            continue;
        }
        const std::string wort = Trim(std::string_view(eintrag).substr(doppelpunkt + 1));
        bool bekannt = false;
        for (const char* kandidat : kZLVBusModusWorte)
            bekannt = bekannt || wort == kandidat;
        if (bekannt) {
            befund.modusGesetzt = true;
            ++befund.verstanden;
        } else {
            hinweis("MODUS " + Zitat(wort) + " is not ALT, NEU or UDP (in capitals): not taken");
        }
    }
    return befund;
}
