#pragma once
// The root program as a system service where systemd is the service manager: its unit file
// (restarted a second after an abnormal end, started at boot), the one privileged step that
// installs or removes it, and the readiness the program reports to systemd.
//
// The privileged step is the root program itself, run through polkit (or directly by root)
// with one argument: it names no path but its own executable as the kernel gives it, writes
// the unit, and drives systemctl with argument vectors. A step that fails says why on
// standard error in one line and leaves no half-installed service behind.
//
// Installed by the package, the program comes with its unit (in systemd's folder of
// packaged units, running that very program): the step then only enables and starts it, or
// disables and stops it, and writes no unit of its own.
#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct SystemdService {
    // The root program's starter's file name: the package installs it in the folder that
    // holds the bundle, and a build assembles it there too.
    static constexpr std::string_view starterName = "fr.quorrin.app.endpointsecurity-start";
    // The root program's arguments for the two steps (it takes none when it runs).
    static constexpr const char* installArgument = "--install-service";
    static constexpr const char* removeArgument = "--remove-service";
    // The root program's exit status when this system cannot give it what Protection needs
    // (sysexits.h's "service unavailable"): its units do not start it again for it.
    static constexpr int unavailableStatus = 69;

    struct Setup {
        std::string unitName;                               // "<identifier>.service"
        std::string unitDirectory = "/etc/systemd/system";
        // Where a package puts its units (looked at in this order).
        std::vector<std::string> shippedUnitDirectories = defaultShippedUnitDirectories();
        std::string systemctl = "/usr/bin/systemctl";
        std::string executable;  // what the unit runs: an absolute path
        // Why root must not start it by itself (`unsealed`; tests give another answer).
        std::function<std::optional<std::string>(const std::string&)> unsealed = [](const std::string& path) {
            return SystemdService::unsealed(path);
        };
        // For the root program itself: its own executable (from /proc/self/exe, still the
        // file that runs) and the system's systemctl.
        static std::expected<Setup, std::string> live(const std::string& identifier);
    };

    static std::vector<std::string> defaultShippedUnitDirectories() {
        return {"/usr/lib/systemd/system", "/lib/systemd/system"};
    }
    // The unit a package installed for `unitName` when it runs `executable` (its ExecStart
    // names that path alone, bare or as execStartWord gives it, or after the package's
    // starter beside the bundle, starterName): the first of `directories`
    // that holds the unit decides. Nothing when there is none or it runs something else.
    static std::optional<std::string> shippedUnit(const std::string& unitName, const std::string& executable,
                                                  const std::vector<std::string>& directories);
    // Whether the unit file at `path` is one this program wrote (unitText's first line).
    static bool writtenByQuorrin(const std::string& path);

    // Whether systemd is the service manager: `runDirectory` is a folder (sd_booted's test).
    static bool isServiceManager(const std::string& runDirectory = "/run/systemd/system");
    static std::string unitName(const std::string& identifier) { return identifier + ".service"; }

    // `path` as the executable of ExecStart: quoted, its specifier signs doubled. Refused
    // (with the reason, in French) when systemd could not take it back unchanged: not
    // absolute, not UTF-8, a control character, a quote, a backslash (systemd refuses them
    // in an executable name) or a "$" (it would be expanded in the program's argument 0,
    // which is how the app recognises the program).
    static std::expected<std::string, std::string> execStartWord(const std::string& path);
    // Why root must not start `path` by itself (at boot, after a fault): a folder above it
    // or the file itself that is not root's, or that another user may write. Nothing when
    // only root can change what runs there. `owner` is root but for tests.
    static std::optional<std::string> unsealed(const std::string& path, uid_t owner = 0);
    // The whole unit file for `executable`: the package's unit, marked as written by this
    // program, its ExecStart naming the program (through its starter when one lies beside
    // the bundle, as the package installs it).
    static std::expected<std::string, std::string> unitText(const std::string& executable);
    // The starter beside the bundle that holds `executable`, when there is one.
    static std::optional<std::string> starterFor(const std::string& executable);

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

    // Tells systemd that the program is ready (READY=1 to $NOTIFY_SOCKET); nothing when it
    // was not started by systemd.
    static void notifyReady();
    // The service's status line that `systemctl status` shows (STATUS=…, on one line), the
    // same way.
    static void notifyStatus(std::string_view text);
    // Sends `state` (one or more "NAME=value" lines) to $NOTIFY_SOCKET, the same way.
    static void notify(std::string_view state);
};

}  // namespace quorrin
