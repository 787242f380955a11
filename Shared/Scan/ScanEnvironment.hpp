#pragma once
// Where the scanners look and what they ask the system. Two layouts exist: a Mac's (app
// bundles in application folders, tools' settings under "~/Library/Application Support")
// and a Linux desktop's (desktop entries, AppImages and programs on the PATH; settings
// under $XDG_CONFIG_HOME, Flatpak's "~/.var/app" and Snap's "~/snap"). The daemon uses
// live(), which is the Linux layout on this system; tests pass a fixture home of either.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrin {

// (`linux` is a predefined macro of GNU C++, hence the longer name.)
enum class ScanLayout { mac, linuxDesktop };

struct ScanEnvironment {
    ScanLayout layout = ScanLayout::mac;
    // The user's home folder; every scanned path of the user is taken below it.
    std::string home;

    // --- Mac layout ---
    // Folders searched for app bundles, in order (the first bundle found wins).
    std::vector<std::string> applicationDirectories;

    // --- Linux layout ---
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

    // --- Both ---
    // Bundle identifiers (catalogue identifiers on Linux) of the running applications.
    std::function<std::set<std::string>()> runningBundleIdentifiers;
    // Linux: the catalogued apps seen running, each with the program of one of its
    // processes (an app found nowhere else is then known by that program). May be empty.
    std::function<std::map<std::string, std::string>()> runningPrograms;
    // The operating system's major version (the TCC database moved in 27).
    std::function<int()> osMajorVersion;
    // Whether the system keeps a privacy-permission (TCC) database at all. Where it keeps
    // none, a missing database is the system's own limit, not an incomplete scan.
    bool keepsPrivacyDatabase = true;

    // A path written "~/..." below the home folder; on the Linux layout "~/.config/..." and
    // "~/.local/share/..." follow configHome and dataHome.
    std::string expandHome(const std::string& tildePath) const;

    // The current user's home folder: $HOME (else the password database), resolved once
    // per process.
    static const std::string& processHome();
    // This machine, as a Linux desktop: linuxRootedAt("/", processHome(), the process's
    // XDG variables and PATH, ~/.npmrc's prefix), running apps unknown, no TCC database.
    static ScanEnvironment live();
    // A fixture Mac with the three application folders laid out below `root`
    // ("<root>/Applications", "<root>/System/Applications", "<home>/Applications"), no
    // running apps and the given system version.
    static ScanEnvironment rootedAt(const std::string& root, const std::string& home, int osMajorVersion = 26);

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
