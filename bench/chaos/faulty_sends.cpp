// SPDX-License-Identifier: MIT
// Preloaded into the clock to show what the campaign catches of a clock whose
// link is healthy but whose telegrams are not: with VELMORA_FAULTY_SENDS=drop
// every fourth clock telegram is swallowed (the clock believes it sent it),
// with =garbage every tenth is preceded by a line that is no telegram.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/socket.h>

namespace {

bool IsClockTelegram(const void* data, size_t length) {
    return length >= 4 && std::memcmp(data, "UHR:", 4) == 0;
}

} // namespace

extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    static const char* const fault = std::getenv("VELMORA_FAULTY_SENDS");
    static unsigned telegrams = 0;
    if (fault == nullptr || !IsClockTelegram(data, length))
        return real(fd, data, length, flags);
    ++telegrams;
    if (std::strcmp(fault, "drop") == 0 && telegrams % 4 == 0)
        return static_cast<ssize_t>(length);
    if (std::strcmp(fault, "garbage") == 0 && telegrams % 10 == 0) {
        const std::string garbage = "UHR:??:??:??\r\n";
        real(fd, garbage.data(), garbage.size(), flags);
    }
    return real(fd, data, length, flags);
}
