// A stand-in for a long-running program (the daemon, the Endpoint Security program): it
// appends its pid to the file named by QUORRIN_FAKE_AGENT_LOG, then waits to be stopped.
// With QUORRIN_FAKE_AGENT_STUBBORN set it ignores SIGTERM. Given an argument, it is the
// Endpoint Security program's service step, with the unit folder and systemctl named by
// QUORRIN_FAKE_UNIT_DIR and QUORRIN_FAKE_SYSTEMCTL (and refuses to run without them), and
// packaged units in QUORRIN_FAKE_SHIPPED_UNIT_DIR (none when unset).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extension/System/ServiceInstall.hpp"

int main(int argc, char** argv) {
    if (argc > 1) {
        const char* units = std::getenv("QUORRIN_FAKE_UNIT_DIR");
        const char* systemctl = std::getenv("QUORRIN_FAKE_SYSTEMCTL");
        if (!units || !systemctl) {
            std::fprintf(stderr, "fake agent: no unit folder or systemctl stand-in given\n");
            return 3;
        }
        auto setup = quorrin::ServiceInstall::Setup::live("fr.quorrin.app.endpointsecurity");
        if (setup) {
            setup->unitDirectory = units;
            setup->systemctl = systemctl;
            const char* shipped = std::getenv("QUORRIN_FAKE_SHIPPED_UNIT_DIR");
            setup->shippedUnitDirectories = {shipped ? shipped : "/nonexistent"};
            // The test's folders are not root's alone: the refusal is the test's to give.
            const char* unsealed = std::getenv("QUORRIN_FAKE_UNSEALED");
            setup->unsealed = [why = std::string(unsealed ? unsealed : "")](const std::string&) {
                return why.empty() ? std::nullopt : std::optional<std::string>(why);
            };
        }
        return quorrin::ServiceInstall::command(argv[1], setup);
    }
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
