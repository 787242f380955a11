/*
 * Starts programs with posix_spawn and reports how they went. run() wires the child's standard
 * error to a pipe, then hands the pipe and pid to a detached thread that reads to the end, reaps
 * the child and calls the completion. spawnDetached() gives the child its own session and leaves
 * behind a thread that just reaps it. Both build the argument array with one helper and word start
 * failures alike.
 */
#include "platform/launch/ProcessLauncher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace quorrin {

namespace {

// The returned pointers lead into `storage`, so the caller must keep it alive and unchanged until
// the spawn call returns. The strings are all in place before the first pointer is taken, since
// growing the vector could move them. The closing null marks the end of the array for posix_spawn.
std::vector<char*> argv(const std::string& program, const std::vector<std::string>& arguments,
                        std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> out;
    for (auto& a : storage) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

std::string startFailure(const std::string& program, int error) {
    return fmt::format("Impossible de lancer « {} » : {}", program, std::strerror(error));
}

}  // namespace

void ProcessLauncher::run(const std::string& program, const std::vector<std::string>& arguments,
                          std::function<void(RunResult)> completion) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        completion(RunResult{startFailure(program, errno), {}});
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<std::string> storage;
    auto args = argv(program, arguments, storage);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, whether or not the spawn worked: while it stayed
    // open, the reading thread would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        completion(RunResult{startFailure(program, rc), {}});
        return;
    }
    std::thread([pid, fd = pipeFds[0], completion = std::move(completion)] {
        std::string text;
        char buffer[4096];
        for (;;) {
            // Reading comes before waitpid: a child that has filled the pipe blocks until someone
            // drains it, and would not end.
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Termination t;
        // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
        t.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
        t.errorText = std::move(text);
        completion(RunResult{std::nullopt, std::move(t)});
    }).detach();
}

std::optional<std::string> ProcessLauncher::spawnDetached(const std::string& program,
                                                          const std::vector<std::string>& arguments) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: signals sent to the app's terminal or group do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> storage;
    auto args = argv(program, arguments, storage);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return startFailure(program, rc);
    // Reaped when it ends, so that a program stopped while this process runs leaves no zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace quorrin
