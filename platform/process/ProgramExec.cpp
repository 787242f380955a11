/*
 * Turns the path and arguments into an execv call, after marking the other descriptors to close at
 * exec. A successful execv does not return, so reaching the line after it already means failure.
 */
#include "platform/process/ProgramExec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace quorrin::ProgramExec {

namespace {

// Every descriptor above the standard three closes at exec; none is closed now, so a
// failed exec leaves the program as it was.
void closeOthersOnExec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // "." and ".." give no number and are skipped, as is the descriptor of this very listing,
        // which closedir() closes.
        if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

std::string replaceWith(const std::string& path, const std::vector<std::string>& arguments) {
    if (path.empty() || path[0] != '/') return "chemin du programme non absolu";
    // A copy, since execv wants writable char pointers; argv points into these strings, so the
    // vector must not change or go away before the call.
    std::vector<std::string> kept = arguments.empty() ? std::vector<std::string>{path} : arguments;
    std::vector<char*> argv;
    for (auto& a : kept) argv.push_back(a.data());
    argv.push_back(nullptr);
    closeOthersOnExec();
    ::execv(path.c_str(), argv.data());
    return fmt::format("exécution de {} impossible : {}", path, std::strerror(errno));
}

}  // namespace quorrin::ProgramExec
