// SPDX-License-Identifier: MIT
// Any bytes as the configuration file: loaded from a real file as the clock
// loads it, cut into lines, evaluated and checked. The settings that come
// out must be trimmed texts and a known mode; only a file over the limit is
// refused; the warnings stay within their cap, and as the log writes them
// they hold nothing a terminal would act on.

#include "app/Configuration.h"
#include "app/LogFormat.h"
#include "platform/Text.h"
#include "platform/files/StringList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& ScratchFile() {
    static const std::string name = [] {
        std::atexit([] { unlink(ScratchFile().c_str()); });
        return "/tmp/velmora-fuzz-" + std::to_string(getpid()) + ".ini";
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    TStringList lines;
    try {
        LadeKonfiguration(lines, ScratchFile());
    } catch (const EFOpenError& error) {
        if (error.Why() != EFOpenError::Cause::TooLarge || size <= kKonfigurationGroesste)
            std::abort();
        return 0;
    }
    if (size > kKonfigurationGroesste)
        std::abort();
    Konfiguration konfiguration;
    konfiguration.werte.server = "127.0.0.1";
    konfiguration.werte.port = "50099";
    konfiguration.werte.modus = zmUdp;
    LiesKonfiguration(lines, konfiguration);
    const KonfigurationsWerte& werte = konfiguration.werte;

    if (werte.modus != zmAlt && werte.modus != zmNeu && werte.modus != zmUdp)
        std::abort();
    if (Trim(werte.server) != werte.server || Trim(werte.port) != werte.port)
        std::abort();
    for (const std::string& line : lines.Lines()) {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            std::abort();
    }

    const KonfigurationsBefund& befund = konfiguration.befund;
    const auto named = static_cast<int>(befund.hinweise.size());
    if (named > kHoechstHinweise || (befund.weitere > 0 && named != kHoechstHinweise))
        std::abort();
    for (const KonfigurationsBefund::Hinweis& hinweis : befund.hinweise) {
        const QString logged = EscapedForLog(QString::fromStdString(hinweis.warum));
        for (const QChar c : logged) {
            const char16_t code = c.unicode();
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
                (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
                std::abort();
        }
    }
    return 0;
}
