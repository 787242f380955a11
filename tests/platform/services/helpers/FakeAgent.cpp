// A stand-in for a long-running program (the daemon, the Endpoint Security program): it
// appends its pid to the file named by QUORRIN_FAKE_AGENT_LOG, then waits to be stopped.
// With QUORRIN_FAKE_AGENT_STUBBORN set it ignores SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
    if (std::getenv("QUORRIN_FAKE_AGENT_STUBBORN")) ::signal(SIGTERM, SIG_IGN);
    if (const char* log = std::getenv("QUORRIN_FAKE_AGENT_LOG")) {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string line = std::to_string(::getpid()) + "\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    for (;;) ::pause();
}
