// What the daemon costs the machine while nothing happens: the CPU time it takes over an
// idle interval, against the anchor measured in the same run and over the same interval:
// the look at every process of the machine once a second (its list, each one's record and
// executable), which is how app launches used to be found.
// Rows, each as a share of one core:
//   - the app-launch observer alone, on this user's desktop (its executables, its app
//     scopes), in a process of its own;
//   - the anchor, in another process, at the same time;
//   - the whole daemon of the build, started on a scratch home and left idle (the time of
//     all its threads, from /proc/<pid>/task/*/schedstat), at the same time, once its
//     start-up is over: by default 125 s after it started, since for its first 120 s the
//     bridge tries to reach the Endpoint Security program every 5 s (every 30 s after);
//   - a second anchor: a process that only wakes once a second on a timer, for what one
//     wake-up costs on this machine (much more in a loaded virtual machine than on a
//     desktop), so that the daemon's row also reads as so many such wake-ups.
// Goal: the observer and the idle daemon at no more than 0.05% of a core.
// Run by hand: ./build/bench/app_launch_idle_bench [seconds (default 30)] [daemon start-up
// seconds (default 125)]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "daemon/Service/AppLaunchObserver.hpp"
#include "platform/applaunch/AppLaunchMonitor.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/process/ProcessInfo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quorrin;

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs `body` in a child for `seconds` after `setUp`; the child's CPU seconds over `body` only.
pid_t measureInChild(int fd, double seconds, std::function<std::function<void()>()> setUp) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto tearDown = setUp();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // its start-up is not idle time
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double used = processCpuSeconds() - before;
    [[maybe_unused]] auto n = ::write(fd, &used, sizeof used);
    if (tearDown) tearDown();
    ::_exit(0);
}

double readResult(int fd, pid_t pid) {
    double used = -1;
    if (::read(fd, &used, sizeof used) != sizeof used) used = -1;
    ::waitpid(pid, nullptr, 0);
    return used;
}

// The CPU nanoseconds of every thread of `pid`.
double taskCpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

std::string daemonProgram() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "Quorrin.app" / "Contents" / "MacOS" / "QuorrinDaemon").string();
}

void row(const char* what, double cpu, double seconds) {
    if (cpu < 0) {
        std::printf("  %-46s unavailable\n", what);
        return;
    }
    std::printf("  %-46s %8.3f ms CPU  %7.4f%% of a core\n", what, cpu * 1e3, 100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 30.0;
    const double startUp = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 125.0;
    std::printf("app_launch_idle_bench: %.0f s idle, the daemon's after %.0f s of start-up, %u processes on the "
                "machine\n",
                seconds, startUp, static_cast<unsigned>(ProcessInfo::live()->allPids().size()));

    // The daemon, on a scratch home.
    const fs::path scratch = fs::temp_directory_path() / ("app-launch-idle-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "u");
    fs::create_directories(scratch / "p");
    fs::create_directories(scratch / "logs");
    const std::string daemon = daemonProgram();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.starts_with("HOME=") || kv.starts_with("XDG_") || kv.starts_with("QUORRIN_")) continue;
        env.push_back(kv);
    }
    env.push_back("HOME=" + (scratch / "home").string());
    env.push_back("QUORRIN_XPC_USER_DIR=" + (scratch / "u").string());
    env.push_back("QUORRIN_XPC_PRIVILEGED_DIR=" + (scratch / "p").string());
    env.push_back("QUORRIN_LOG_DIR=" + (scratch / "logs").string());
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    pid_t daemonPid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* dargv[] = {const_cast<char*>(daemon.c_str()), nullptr};
    if (::access(daemon.c_str(), X_OK) != 0 ||
        ::posix_spawn(&daemonPid, daemon.c_str(), &actions, nullptr, dargv, envp.data()) != 0)
        daemonPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (daemonPid > 0) std::this_thread::sleep_for(std::chrono::duration<double>(startUp));

    int observerPipe[2], anchorPipe[2];
    if (::pipe(observerPipe) != 0 || ::pipe(anchorPipe) != 0) return 1;
    pid_t observer = measureInChild(observerPipe[1], seconds, [] {
        auto queue = std::make_shared<SerialQueue>("bench.app-launch");
        auto env = AppLaunchObserver::Environment::live();
        env.queue = queue;
        env.add = [](const ActivityEventRecord&) {};
        auto* kept = new AppLaunchObserver(std::move(env));
        return std::function<void()>([kept, queue] { delete kept; });
    });
    int wakePipe[2];
    if (::pipe(wakePipe) != 0) return 1;
    pid_t waker = measureInChild(wakePipe[1], seconds, [] {
        auto queue = std::make_shared<SerialQueue>("bench.wake");
        auto timer = queue->every(Seconds(1), Seconds(0), [] {});
        return std::function<void()>([timer, queue] { timer->cancel(); });
    });
    pid_t anchor = measureInChild(anchorPipe[1], seconds, [] {
        auto queue = std::make_shared<SerialQueue>("bench.poll");
        auto processes = ProcessInfo::live();
        const uid_t me = ::getuid();
        auto timer = queue->every(Seconds(1), Seconds(0), [processes, me] {
            for (pid_t pid : processes->allPids()) {
                auto rec = processes->record(pid);
                if (!rec || rec->effectiveUID != me) continue;
                if (auto exe = processes->executablePath(pid)) (void)applaunch::bundleOfExecutable(*exe);
            }
        });
        return std::function<void()>([timer, queue] { timer->cancel(); });
    });

    // The daemon's idle interval: the same as the children's (they wait 2 s too).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double daemonCpu = -1;
    if (daemonPid > 0) {
        const double before = taskCpuSeconds(daemonPid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double after = taskCpuSeconds(daemonPid);
        int status = 0;
        if (::waitpid(daemonPid, &status, WNOHANG) == 0) daemonCpu = after - before;
        ::kill(daemonPid, SIGTERM);
        ::waitpid(daemonPid, nullptr, 0);
    }
    const double observerCpu = readResult(observerPipe[0], observer);
    const double anchorCpu = readResult(anchorPipe[0], anchor);
    const double wakeCpu = readResult(wakePipe[0], waker);
    fs::remove_all(scratch);

    row("anchor: every process looked at once a second", anchorCpu, seconds);
    row("anchor: a timer that wakes once a second", wakeCpu, seconds);
    row("app-launch observer (events only)", observerCpu, seconds);
    row(daemonPid > 0 ? "whole daemon, idle" : "whole daemon, idle (not built)", daemonCpu, seconds);
    std::printf("goal: observer <= 0.05%% of a core: %s; idle daemon <= 0.05%% of a core: %s\n",
                observerCpu >= 0 && observerCpu / seconds <= 0.0005 ? "met" : "NOT met",
                daemonCpu >= 0 && daemonCpu / seconds <= 0.0005 ? "met" : (daemonCpu < 0 ? "unavailable" : "NOT met"));
    if (anchorCpu > 0 && observerCpu >= 0)
        std::printf("observer / polling anchor: %.3f\n", observerCpu / anchorCpu);
    if (wakeCpu > 0 && daemonCpu >= 0)
        std::printf("idle daemon = %.1f wake-ups of the timer anchor (%.0f us each here) in %.0f s\n",
                    daemonCpu / (wakeCpu / seconds), 1e6 * wakeCpu / seconds, seconds);
    return 0;
}
