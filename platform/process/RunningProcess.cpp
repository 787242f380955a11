#include "platform/process/RunningProcess.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quorrin {

std::shared_ptr<const RunningProcess> RunningProcess::open(pid_t pid) {
    if (pid <= 0) return nullptr;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return nullptr;
    return std::shared_ptr<const RunningProcess>(new RunningProcess(fd));
}

RunningProcess::~RunningProcess() { ::close(pidfd_); }

bool RunningProcess::runs() const {
    // A pidfd becomes readable once its process has ended, reaped or not.
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 0;
}

}  // namespace quorrin
