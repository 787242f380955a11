#include "platform/core/ProcessHardening.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace quorrin::ProcessHardening {

namespace {
// Set once, never freed: peers may be handed these descriptors until the process ends.
std::atomic<const Evidence*> kept{nullptr};

int openOwn(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC); }
}  // namespace

bool dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

int tracer() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[8192];
    std::size_t have = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer + have, sizeof buffer - 1 - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have == sizeof buffer - 1) break;
    }
    ::close(fd);
    std::string_view text(buffer, have);
    const auto at = text.find("\nTracerPid:");
    if (at == std::string_view::npos) return -1;
    return std::atoi(std::string(text.substr(at + 11, 16)).c_str());
}

std::string refuseDebuggers() {
    if (!kept.load()) {
        // Opened while this process may still read them: once it is not dumpable they belong
        // to root and only root opens them.
        auto* e = new Evidence{openOwn("/proc/self/maps"), openOwn("/proc/self/environ"), openOwn("/proc/self/auxv")};
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            const int error = errno;
            for (int fd : {e->maps, e->environment, e->auxiliaryVector})
                if (fd >= 0) ::close(fd);
            delete e;
            return fmt::format("le processus ne peut pas se fermer aux débogueurs (PR_SET_DUMPABLE : {})",
                               std::strerror(error));
        }
        kept.store(e);
    }
    if (dumpable()) return "le processus est resté ouvert aux débogueurs (PR_GET_DUMPABLE)";
    // A tracer attached before this point (a debugger that started the program) keeps its
    // hold: the program is not to run under it.
    const int pid = tracer();
    if (pid < 0) return "l'état du processus est illisible (TracerPid)";
    if (pid > 0) return fmt::format("le processus est tracé par le processus {}", pid);
    return {};
}

bool startHardened(const Logger& log) {
    const std::string problem = refuseDebuggers();
    if (problem.empty()) return true;
    log.fault("durcissement du processus impossible : {}", {pub(problem)});
    std::fprintf(stderr, "durcissement du processus impossible : %s\n", problem.c_str());
    return false;
}

const Evidence* evidence() { return kept.load(); }

}  // namespace quorrin::ProcessHardening
