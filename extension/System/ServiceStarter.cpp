#include "extension/System/ServiceStarter.hpp"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extension/System/ElfFile.hpp"

namespace quorrin::servicestart {
namespace {

constexpr unsigned kIgnore = FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY;

std::optional<long> decimal(const char* text) {
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

// The ELF interpreter of the file at `path` (nothing for a static program).
std::optional<std::string> interpreterAt(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto interpreter = elf::interpreterOf(fd);
    ::close(fd);
    return interpreter;
}

bool mark(int group, unsigned how, const char* path) {
    return ::fanotify_mark(group, how | kIgnore, FAN_OPEN_EXEC_PERM, AT_FDCWD, path) == 0;
}

}  // namespace

int keptExecutions(const char* listenPid, const char* listenFds, const char* names, pid_t self) {
    const auto pid = decimal(listenPid);
    const auto count = decimal(listenFds);
    if (!pid || *pid != self || !count || *count <= 0 || *count > 4096 || !names) return -1;
    std::string_view list(names);
    for (long i = 0; i < *count; ++i) {
        const auto colon = list.find(':');
        const std::string_view name = list.substr(0, colon);
        if (name.starts_with(kExecutionsGroupPrefix)) return static_cast<int>(3 + i);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return -1;
}

bool letThrough(int group, const std::string& program) {
    if (!mark(group, FAN_MARK_ADD, program.c_str())) return false;
    const auto interpreter = interpreterAt(program.c_str());
    return !interpreter || mark(group, FAN_MARK_ADD, interpreter->c_str());
}

void holdAgain(int group) {
    mark(group, FAN_MARK_REMOVE, "/proc/self/exe");
    if (auto interpreter = interpreterAt("/proc/self/exe")) mark(group, FAN_MARK_REMOVE, interpreter->c_str());
}

bool systemdStartsThroughExecutor() {
    return ::access("/usr/lib/systemd/systemd-executor", F_OK) == 0 ||
           ::access("/lib/systemd/systemd-executor", F_OK) == 0;
}

int run(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage : %s /chemin/du/programme [argument…]\n", argc > 0 ? argv[0] : "starter");
        return 64;
    }
    const int group = keptExecutions(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                     std::getenv("LISTEN_FDNAMES"), ::getpid());
    if (group >= 0 && !letThrough(group, argv[1])) {
        // Rather every execution unheld until the program runs than the program waiting
        // on itself: the group's marks go.
        std::fprintf(stderr, "exécutions retenues par l'instance précédente laissées passer (%s) : %s\n", argv[1],
                     std::strerror(errno));
        ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
        ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);  // a container's
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        ::setenv(kStarterVariable, self, 1);
    }
    ::execv(argv[1], argv + 1);
    const int error = errno;
    std::fprintf(stderr, "%s : %s\n", argv[1], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}

}  // namespace quorrin::servicestart
