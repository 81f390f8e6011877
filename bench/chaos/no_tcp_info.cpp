// SPDX-License-Identifier: MIT
// Preloaded into the clock to show what the campaign catches: every query of
// TCP_INFO fails, as on a system without it, and so does every question for
// the bytes still unacknowledged (SIOCOUTQ). The clock then cannot see that
// its telegrams go unacknowledged, and the campaign must notice.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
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

extern "C" int ioctl(int fd, unsigned long request, ...) {
    using Ioctl = int (*)(int, unsigned long, void*);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == SIOCOUTQ) {
        errno = ENOTTY;
        return -1;
    }
    return real(fd, request, argument);
}
