// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Preloaded into the program by the tests: timerfd_settime refuses what
// BUDILNIK_REFUSE_TIMERFD names, as an interposed clock library may make it: "absolute" the
// arms for a moment, "all" every arm. Disarming always works.

#include <dlfcn.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int timerfd_settime(int fd, int flags, const itimerspec *value, itimerspec *old)
{
    using Real = int (*)(int, int, const itimerspec *, itimerspec *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "timerfd_settime"));
    const char *refuse = std::getenv("BUDILNIK_REFUSE_TIMERFD");
    const bool arming = value && (value->it_value.tv_sec != 0 || value->it_value.tv_nsec != 0);
    if (refuse && arming &&
        (std::strcmp(refuse, "all") == 0 ||
         (std::strcmp(refuse, "absolute") == 0 && (flags & TFD_TIMER_ABSTIME) != 0))) {
        errno = EINVAL;
        return -1;
    }
    return real(fd, flags, value, old);
}
