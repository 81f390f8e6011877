// SPDX-License-Identifier: MIT
#include "app/Configuration.h"

#include "platform/Text.h"

#include <sys/stat.h>

namespace {

// Chooses the configuration file, loads it within fixed limits and walks its lines twice.
// WerteKonfigurationAus writes the values into the caller's variables and leaves alone what no
// line sets, so defaults must be in place beforehand. PruefeKonfiguration changes no setting and
// only reports which lines were taken or why not. Both passes split a line by their own code,
// sharing just the section name and the mode words, so a new key or a changed line rule has to go
// into both.
constexpr const char* kDateiEndung = ".ini";
constexpr const char* kStandardDatei = "Quelt.ini";
constexpr const char* kAbschnitt = "ZLV-BUS";

// stat follows symbolic links, so a link to a directory is refused too. Whether the file can be
// read is not tested here; that shows when it is loaded.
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
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx. If a two-byte
    // character fills bytes 59 and 60, text[60] is such a byte, so the cut moves back to 59 and
    // the character is left out whole.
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
        // At the last name ende is npos, which as a length means the rest of the text.
        const std::string_view name =
            text.substr(i, ende == std::string_view::npos ? ende : ende - i);
        // In "enp3s0, enp4s0" the comma and the blank enclose an empty piece; skipping it lets
        // separators be repeated or stand at either end.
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

namespace {

// One line, read and judged at once: every path that does not take the line
// says why, unless the line is plainly no setting (a comment, a blank line).
class Zeilenleser {
public:
    explicit Zeilenleser(Konfiguration& konfiguration) : k_(konfiguration) {}

    void Lies(std::string_view zeile, int nummer) {
        nummer_ = nummer;
        if (zeile.empty() || zeile.front() != '<') {
            // A byte-order mark or blanks before the "<" hide the line. The
            // mark that begins a file is gone by now (LadeKonfiguration); one
            // further in comes from files joined together.
            std::string_view rest = zeile;
            if (rest.substr(0, 3) == "\xEF\xBB\xBF")
                rest.remove_prefix(3);
            const std::string inhalt = Trim(rest);
            if (!inhalt.empty() && inhalt.front() == '<')
                Hinweis("something stands before the \"<\" (a byte-order mark or blanks): not "
                        "taken");
            return;
        }
        const std::size_t ende = zeile.find('>');
        if (ende == std::string_view::npos) {
            Hinweis("no \">\" closes the section name");
            return;
        }
        // Empty when the ">" follows the "<" at once, which no section is.
        const std::string abschnitt = Trim(zeile.substr(1, ende - 1));
        if (abschnitt != kAbschnitt) {
            Hinweis("the section is " + Zitat(abschnitt) + ", not \"" + kAbschnitt + "\"");
            return;
        }
        const std::string eintrag = Trim(zeile.substr(ende + 1));
        // No key holds a colon, so the first one ends the key; the value runs
        // to the end of the line: "SERVER:a IPPORT:1" sets the server only.
        const std::size_t doppelpunkt = eintrag.find(':');
        if (doppelpunkt == std::string::npos) {
            KeinSchluessel(eintrag);
            return;
        }
        const std::string_view schluessel = std::string_view(eintrag).substr(0, doppelpunkt);
        std::string wert = Trim(std::string_view(eintrag).substr(doppelpunkt + 1));
        if (schluessel == "MODUS") {
            LiesModus(wert);
            return;
        }
        if (schluessel == "SERVER") {
            k_.werte.server = std::move(wert);
        } else if (schluessel == "IPPORT") {
            k_.werte.port = std::move(wert);
        } else if (schluessel == "NETZKARTEN") {
            k_.werte.netzkarten = NetzkartenAusText(wert);
        } else {
            KeinSchluessel(eintrag);
            return;
        }
        ++k_.befund.verstanden;
    }

private:
    void LiesModus(const std::string& wort) {
        for (const TZLVBusModus kandidat : {zmAlt, zmNeu, zmUdp}) {
            if (wort == kZLVBusModusWorte[kandidat]) {
                k_.werte.modus = kandidat;
                k_.befund.modusGesetzt = true;
                ++k_.befund.verstanden;
                return;
            }
        }
        Hinweis("MODUS " + Zitat(wort) + " is not ALT, NEU or UDP (in capitals): not taken");
    }

    void KeinSchluessel(const std::string& eintrag) {
        Hinweis(Zitat(eintrag) + " is none of SERVER:, IPPORT:, MODUS:, NETZKARTEN:");
    }

    void Hinweis(std::string warum) {
        KonfigurationsBefund& befund = k_.befund;
        if (static_cast<int>(befund.hinweise.size()) < kHoechstHinweise)
            befund.hinweise.push_back({nummer_, std::move(warum)});
        else
            ++befund.weitere;
    }

    Konfiguration& k_;
    int nummer_ = 0;
};

} // namespace

void LiesKonfiguration(const TStringList& zeilen, Konfiguration& konfiguration) {
    konfiguration.befund = {};
    Zeilenleser leser(konfiguration);
    int nummer = 0;
    for (const std::string& zeile : zeilen.Lines())
        leser.Lies(zeile, ++nummer);
}
