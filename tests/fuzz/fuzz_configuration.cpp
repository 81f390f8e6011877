// SPDX-License-Identifier: MIT
// Any bytes as the configuration file: loaded from a real file, cut into
// lines and evaluated. The settings that come out must be trimmed texts and
// a known mode.

#include "app/Configuration.h"
#include "platform/Text.h"
#include "platform/window/StringList.h"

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
    lines.LoadFromFile(ScratchFile());
    std::string server = "127.0.0.1";
    std::string port = "50099";
    TZLVBusModus mode = zmUdp;
    WerteKonfigurationAus(lines, server, port, mode);

    if (mode != zmAlt && mode != zmNeu && mode != zmUdp)
        std::abort();
    if (Trim(server) != server || Trim(port) != port)
        std::abort();
    for (const std::string& line : lines.Lines()) {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            std::abort();
    }
    return 0;
}
