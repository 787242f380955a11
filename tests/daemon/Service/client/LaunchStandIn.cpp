// A stand-in for an app of several processes, as an Electron app is: run as
// "<program> <helpers>", it starts <helpers> helper processes, each an exec of this same
// program with "--helper", and waits; on SIGTERM it ends them and itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
volatile sig_atomic_t ending = 0;
void onTerm(int) { ending = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--helper") == 0) {
        for (int i = 0; i < 600 && getppid() != 1; ++i) usleep(100000);
        return 0;
    }
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    const int helpers = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<pid_t> children;
    for (int i = 0; i < helpers; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], "--helper", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) children.push_back(pid);
    }
    for (int i = 0; i < 600 && !ending; ++i) usleep(100000);
    for (pid_t c : children) kill(c, SIGKILL);
    for (pid_t c : children) waitpid(c, nullptr, 0);
    return 0;
}
