#pragma once
// The one privileged step that installs or removes the root program as a system service:
// the root program itself, run through polkit (or directly by root) with one argument
// (SystemdService::installArgument, removeArgument). It names no path but its own
// executable as the kernel gives it, writes the unit (SystemdService::unitText), and drives
// systemctl with argument vectors. A step that fails says why on standard error in one line
// and leaves no half-installed service behind.
//
// Installed by the package, the program comes with its unit (in systemd's folder of
// packaged units, running that very program): the step then only enables and starts it, or
// disables and stops it, and writes no unit of its own.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysext/SystemdService.hpp"

namespace quorrin {

struct ServiceInstall {
    struct Setup {
        std::string unitName;                               // "<identifier>.service"
        std::string unitDirectory = "/etc/systemd/system";
        // Where a package puts its units (looked at in this order).
        std::vector<std::string> shippedUnitDirectories = SystemdService::defaultShippedUnitDirectories();
        std::string systemctl = "/usr/bin/systemctl";
        std::string executable;  // what the unit runs: an absolute path
        // Why root must not start it by itself (SystemdService::unsealed; tests give another
        // answer).
        std::function<std::optional<std::string>(const std::string&)> unsealed = [](const std::string& path) {
            return SystemdService::unsealed(path);
        };
        // For the root program itself: its own executable (from /proc/self/exe, still the
        // file that runs) and the system's systemctl.
        static std::expected<Setup, std::string> live(const std::string& identifier);
    };

    // Writes the unit, reloads systemd, enables and starts the service (restarts it when it
    // replaced another unit). On a failure the service is disabled and removed again; the
    // failure text (the step, its status and what it said) comes back. With a packaged unit
    // for the program, enables and starts that one instead (a unit this program wrote
    // earlier, which would hide it, is removed first); on a failure it is disabled again.
    static std::optional<std::string> install(const Setup& setup);
    // Disables and stops the service, removes its unit and reloads systemd. Nothing to do
    // when no unit is installed. A packaged unit is disabled and stopped, and stays.
    static std::optional<std::string> remove(const Setup& setup);

    // The root program's command line when it is given an argument: the step it names;
    // the exit status (0 done, 1 failed, 2 unknown argument), the failure on standard error.
    static int command(const std::string& argument, const std::expected<Setup, std::string>& setup);
};

}  // namespace quorrin
