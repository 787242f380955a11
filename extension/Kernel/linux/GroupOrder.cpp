#include "extension/Kernel/linux/GroupOrder.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace quorrin::es::kernel {

namespace {

constexpr int kRanks = static_cast<int>(GroupRank::content) + 1;
// The bands take the upper half of the first numbers: the kernel sizes a process's table to
// its highest descriptor, so they stay near the bottom whatever the limit.
constexpr rlim_t kSpan = 8192;

}  // namespace

void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int placeGroup(int fd, GroupRank rank) {
    if (fd < 0) return fd;
    raiseDescriptorLimit();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fd;
    const int span = static_cast<int>(std::min(limit.rlim_cur, kSpan));
    const int band = span / 2 / kRanks;
    if (band < 8) return fd;
    const int base = span / 2 + static_cast<int>(rank) * band;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, base);
    if (moved < 0) return fd;
    ::close(fd);
    return moved;
}

}  // namespace quorrin::es::kernel
