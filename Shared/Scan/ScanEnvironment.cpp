/*
 * Computes the folders a Linux scan searches from the home folder, the session's variables and a
 * system root. linuxRootedAt does the work and live() calls it with this process's values. Each
 * list goes through appendOnce, so the order of the calls sets the precedence and a repeated
 * folder keeps its first place. The npm prefixes have to be gathered before their "bin" folders
 * can join the program folders. Folders are listed without checking that they exist.
 */
#include "Shared/Scan/ScanEnvironment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Shared/Scan/FileProbe.hpp"

namespace quorrin {

namespace {

// A variable set to nothing comes back as an empty string, not as absent, so callers test for
// emptiness or a leading '/' as well. The copy keeps the value independent of later changes to the
// environment.
std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Keeps empty pieces: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers drop them by asking for a leading '/' or skipping empty lines.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The match must end at a component boundary: for "/home/u", the path "/home/u/x" is inside and
// "/home/u2" is not. An empty folder holds nothing, or an empty home would claim every path. The
// comparison is textual; ".." and links are not resolved.
bool isInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// Trailing slashes go before the comparison, so "/usr/bin/" and "/usr/bin" count as one folder;
// "/" itself is kept.
void appendOnce(std::vector<std::string>& list, std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// '\r' is trimmed too because npmPrefix splits at '\n' alone; with CRLF line ends it would
// otherwise stay on the value and hide a closing quote.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string ScanEnvironment::expandHome(const std::string& tildePath) const {
    if (!tildePath.starts_with("~/")) return tildePath;
    const std::string relative = tildePath.substr(2);
    // Matching ".config" exactly or with its slash leaves a name like ".configs" below home. 8 is
    // the length of ".config/", so ".config/foo" leaves "foo"; the bare ".config" has 7
    // characters, and without the min substr would throw.
    if (!configHome.empty() && (relative == ".config" || relative.starts_with(".config/")))
        return joinPath(configHome, relative.substr(std::min<std::size_t>(relative.size(), 8)));
    // The same cut with the 13 characters of ".local/share/"; the bare folder name has 12.
    if (!dataHome.empty() && (relative == ".local/share" || relative.starts_with(".local/share/")))
        return joinPath(dataHome, relative.substr(std::min<std::size_t>(relative.size(), 13)));
    return joinPath(home, relative);
}

const std::string& ScanEnvironment::processHome() {
    // Initialised on the first call, safely across threads; a later change of HOME has no effect.
    static const std::string home = [] {
        if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
        // getpwuid returns storage that later calls may overwrite, so the folder is copied at
        // once.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
        return std::string();
    }();
    return home;
}

ScanEnvironment::LinuxVariables ScanEnvironment::LinuxVariables::ofProcess() {
    // Filled by position: the four fields share one type, so a changed order would still compile
    // and mix up the folders.
    return {variable("XDG_CONFIG_HOME"), variable("XDG_DATA_HOME"), variable("XDG_DATA_DIRS"), variable("PATH")};
}

std::optional<std::string> ScanEnvironment::npmPrefix(std::string_view npmrc, const std::string& home) {
    std::optional<std::string> prefix;
    std::string text(npmrc);
    for (const auto& rawLine : split(text, '\n')) {
        std::string line = trimmed(rawLine);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        auto equals = line.find('=');
        // Cuts at the first '=', so a value may itself contain one. The key must be exactly
        // "prefix" once trimmed.
        if (equals == std::string::npos || trimmed(line.substr(0, equals)) != "prefix") continue;
        std::string value = trimmed(line.substr(equals + 1));
        // Quotes go only as a matching pair; the size test stops a lone quote from serving as both
        // ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The cuts 2, 8 and 6 are the lengths of the leading forms. With home "/home/u",
        // "~/.npm-global" becomes "/home/u/.npm-global".
        if (value.starts_with("~/")) value = joinPath(home, value.substr(2));
        else if (value.starts_with("${HOME}/")) value = joinPath(home, value.substr(8));
        else if (value.starts_with("$HOME/")) value = joinPath(home, value.substr(6));
        // The last setting wins, as npm reads it; a relative one names no fixed folder.
        prefix = value.starts_with('/') ? std::optional(value) : std::nullopt;
    }
    return prefix;
}

ScanEnvironment ScanEnvironment::linuxRootedAt(const std::string& root, const std::string& home,
                                               const LinuxVariables& variables) {
    ScanEnvironment env;
    env.home = home;
    // A system folder below the root; a folder of the user's own stays where it is.
    auto system = [&](const std::string& path) {
        // With root "/fx" and home "/fx/home/u", "/usr/share" becomes "/fx/usr/share", while
        // "/fx/home/u/bin" stays as it is instead of getting the root twice.
        if (root.empty() || root == "/" || isInside(path, home)) return path;
        return joinPath(root, path);
    };
    auto absoluteOr = [](const std::optional<std::string>& value, std::string fallback) {
        return value && value->starts_with('/') ? *value : fallback;
    };
    env.configHome = absoluteOr(variables.xdgConfigHome, joinPath(home, ".config"));
    env.dataHome = absoluteOr(variables.xdgDataHome, joinPath(home, ".local/share"));

    appendOnce(env.desktopEntryDirectories, joinPath(env.dataHome, "applications"));
    const std::string dataDirs =
        variables.xdgDataDirs && !variables.xdgDataDirs->empty() ? *variables.xdgDataDirs : "/usr/local/share:/usr/share";
    // Runs before the Flatpak and Snap exports are added, so one that the session lists keeps the
    // session's precedence.
    for (const auto& dir : split(dataDirs, ':'))
        if (dir.starts_with('/')) appendOnce(env.desktopEntryDirectories, system(joinPath(dir, "applications")));
    // Flatpak's and Snap's exports, where a session's XDG_DATA_DIRS did not list them.
    appendOnce(env.desktopEntryDirectories, joinPath(env.dataHome, "flatpak/exports/share/applications"));
    appendOnce(env.desktopEntryDirectories, system("/var/lib/flatpak/exports/share/applications"));
    appendOnce(env.desktopEntryDirectories, system("/var/lib/snapd/desktop/applications"));

    for (const char* folder : {"Applications", "AppImages", ".local/bin", "bin", "Downloads", "Téléchargements"})
        appendOnce(env.appImageDirectories, joinPath(home, folder));
    appendOnce(env.appImageDirectories, system("/opt"));

    const std::string path = variables.path && !variables.path->empty() ? *variables.path : "/usr/local/bin:/usr/bin:/bin";
    for (const auto& dir : split(path, ':'))
        if (dir.starts_with('/')) appendOnce(env.programDirectories, system(dir));
    // The user's own program folders, present or not on this session's PATH.
    appendOnce(env.programDirectories, joinPath(home, ".local/bin"));
    appendOnce(env.programDirectories, system("/snap/bin"));

    // npm's global folder: the prefix of ~/.npmrc, the default /usr/local, and the two
    // prefixes guides tell users to set; npm itself is never run.
    FileProbe::Read npmrc = FileProbe::read(joinPath(home, ".npmrc"), 64 * 1024);
    // Added ahead of the fixed prefixes so that the user's own setting comes first. An unreadable
    // file adds nothing and the defaults still apply.
    if (const std::string* text = npmrc.data())
        if (auto prefix = npmPrefix(*text, home)) appendOnce(env.npmPrefixes, system(*prefix));
    appendOnce(env.npmPrefixes, system("/usr/local"));
    appendOnce(env.npmPrefixes, system("/usr"));
    appendOnce(env.npmPrefixes, joinPath(home, ".npm-global"));
    appendOnce(env.npmPrefixes, joinPath(home, ".local"));
    // Each Node version of nvm is a prefix of its own.
    auto nvm = FileProbe::list(joinPath(home, ".nvm/versions/node"), {.skipsHiddenFiles = true, .wantsIsDirectory = true});
    if (auto entries = nvm.entries())
        for (const auto& e : *entries)
            if (e.isDirectory.value_or(false)) appendOnce(env.npmPrefixes, e.path);
    // Needs the finished prefix list. Folders already taken from PATH, such as "/usr/local/bin",
    // are not repeated.
    for (const auto& prefix : env.npmPrefixes) appendOnce(env.programDirectories, joinPath(prefix, "bin"));

    env.flatpakInstallations = {joinPath(env.dataHome, "flatpak"), system("/var/lib/flatpak")};
    env.snapRoot = system("/snap");

    // Calling an empty std::function throws, so this one gets a body that reports no apps.
    // runningPrograms stays empty here and must be tested before a call.
    env.runningBundleIdentifiers = [] { return std::set<std::string>{}; };
    return env;
}

// Each call reads the variables, ~/.npmrc and nvm's folder again; only the home folder is
// remembered.
ScanEnvironment ScanEnvironment::live() {
    // The daemon's service replaces the running apps with what the process list shows.
    return linuxRootedAt("/", processHome(), LinuxVariables::ofProcess());
}

}  // namespace quorrin
