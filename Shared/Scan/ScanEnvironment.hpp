#pragma once
// Where the scanners look and what they ask the system, on a Linux desktop: desktop
// entries, AppImages and programs on the PATH; settings under $XDG_CONFIG_HOME, Flatpak's
// "~/.var/app" and Snap's "~/snap". The daemon uses live(); tests pass a fixture home and
// system root. No Mac place is looked at, and no privacy-permission database: Linux keeps
// none, so that source is unavailable without any probe.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrin {

struct ScanEnvironment {
    // The user's home folder; every scanned path of the user is taken below it.
    std::string home;

    // $XDG_CONFIG_HOME (else "~/.config") and $XDG_DATA_HOME (else "~/.local/share").
    std::string configHome;
    std::string dataHome;
    // "applications" folders holding desktop entries, in precedence order: an entry of the
    // first folder hides one of the same id further down.
    std::vector<std::string> desktopEntryDirectories;
    // Folders where users keep AppImages.
    std::vector<std::string> appImageDirectories;
    // Folders of programs: the PATH's absolute entries, then the "bin" folder of each npm
    // global prefix.
    std::vector<std::string> programDirectories;
    // npm global prefixes (their packages lie in "<prefix>/lib/node_modules").
    std::vector<std::string> npmPrefixes;
    // Flatpak installations, per-user first ("~/.local/share/flatpak", "/var/lib/flatpak").
    std::vector<std::string> flatpakInstallations;
    // Where snaps are mounted ("/snap").
    std::string snapRoot;

    // Catalogue identifiers of the running applications.
    std::function<std::set<std::string>()> runningBundleIdentifiers;
    // The catalogued apps seen running, each with the program of one of its processes (an
    // app found nowhere else is then known by that program). May be empty.
    std::function<std::map<std::string, std::string>()> runningPrograms;

    // A path written "~/..." below the home folder; "~/.config/..." and "~/.local/share/..."
    // follow configHome and dataHome.
    std::string expandHome(const std::string& tildePath) const;

    // The current user's home folder: $HOME (else the password database), resolved once
    // per process.
    static const std::string& processHome();
    // This machine: linuxRootedAt("/", processHome(), the process's XDG variables and
    // PATH, ~/.npmrc's prefix), running apps unknown.
    static ScanEnvironment live();

    // What a Linux session tells the scan through its variables. Absent and empty values
    // take the XDG defaults; only absolute folders are used (a relative PATH entry would
    // name a program by whatever folder the daemon runs in).
    struct LinuxVariables {
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> xdgDataDirs;  // default "/usr/local/share:/usr/share"
        std::optional<std::string> path;         // default "/usr/local/bin:/usr/bin:/bin"
        static LinuxVariables ofProcess();
    };
    // A Linux desktop whose system folders lie below `root` ("/" on the real machine): the
    // variables' folders are taken below `root` too, except those already inside `home`.
    static ScanEnvironment linuxRootedAt(const std::string& root, const std::string& home,
                                         const LinuxVariables& variables = {});

    // The "prefix" an npm configuration text sets ("prefix=~/.npm-global"), "~/" and
    // "${HOME}/" expanded; nothing when it sets none or not an absolute one.
    static std::optional<std::string> npmPrefix(std::string_view npmrc, const std::string& home);
};

}  // namespace quorrin
