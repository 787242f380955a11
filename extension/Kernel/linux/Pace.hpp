#pragma once
// The threads every process event and every waiting access go through run ahead of the
// machine's own work: on a busy machine a reader left behind leaves runs unknown for
// seconds, and an unknown run is refused (the user's own programs and the daemon with it).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quorrin::es {

// The calling thread's nice value once raised (CAP_SYS_NICE, which the unit keeps for it).
constexpr int paceNice = -10;

// Raises the calling thread to `paceNice` (never lowers it); 0, or why not (errno).
inline int keepPace() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now <= paceNice) return 0;
    return ::setpriority(PRIO_PROCESS, tid, paceNice) == 0 ? 0 : errno;
}

}  // namespace quorrin::es
