// SPDX-License-Identifier: MIT
// Preloaded into the clock to show what the campaign catches: every query of
// TCP_INFO fails, as on a system without it. The clock then cannot see that
// its telegrams go unacknowledged, and the campaign must notice.
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    using Getsockopt = int (*)(int, int, int, void*, socklen_t*);
    static const auto real = reinterpret_cast<Getsockopt>(dlsym(RTLD_NEXT, "getsockopt"));
    if (level == IPPROTO_TCP && name == TCP_INFO) {
        errno = ENOPROTOOPT;
        return -1;
    }
    return real(fd, level, name, value, length);
}
