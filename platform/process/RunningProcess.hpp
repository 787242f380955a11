#pragma once
// One process, named by a pidfd so that a pid reused after its end is never taken for it:
// whether it still runs. A process that has ended but not yet been reaped by its parent (a
// zombie) no longer runs.
#include <sys/types.h>

#include <memory>

namespace quorrin {

class RunningProcess {
public:
    // Nothing when the process has already gone or the kernel gives no pidfd.
    static std::shared_ptr<const RunningProcess> open(pid_t pid);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    bool runs() const;

private:
    explicit RunningProcess(int pidfd) : pidfd_(pidfd) {}
    int pidfd_;
};

}  // namespace quorrin
