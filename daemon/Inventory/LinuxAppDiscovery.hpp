#pragma once
// What a Linux desktop calls installed, matched against the AI app catalogue: desktop
// entries (the user's, the system's, Flatpak's and Snap's exports, first id wins), programs
// on the PATH and in npm's global folders, AppImages where users keep them, and last the
// settings folders that reveal a tool whose program was not found. A version is taken only
// from where Linux keeps one (an AppImage entry's X-AppImage-Version or else the AppImage's
// file name, a Flatpak's metainfo,
// a snap's snap.yaml, the package.json of an npm package or of an Electron app beside its
// program, Claude Code's versions folder); otherwise there is none.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Scan/ScanEnvironment.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

struct LinuxDiscoveredApp {
    std::string bundleId;
    std::optional<std::string> version;
    std::string path;                // the desktop entry, program, AppImage or settings folder
    bool configurationOnly = false;  // only a settings folder was found
    bool operator==(const LinuxDiscoveredApp&) const = default;
};

struct LinuxAppDiscovery {
    std::map<std::string, LinuxDiscoveredApp> apps;
    // Folders that exist but could not be read (the scan of apps is then incomplete).
    std::vector<std::string> unreadableFolders;

    static LinuxAppDiscovery discover(const ScanEnvironment& env, const Logger& logger);

    // Version readers, each given where Linux keeps the version; nothing when the place
    // holds none or something that is not a version.
    static std::optional<std::string> flatpakVersion(const ScanEnvironment& env, const std::string& appId);
    static std::optional<std::string> snapVersion(const ScanEnvironment& env, const std::string& snapName);
    // From a program's resolved path: Claude Code's versions folder, the npm package the
    // program lies in, or an Electron app's "resources/app/package.json".
    static std::optional<std::string> programVersion(const std::string& programPath);
    // The version an AppImage's file name carries, as AppImages are named
    // ("Cursor-1.7.28-x86_64.AppImage"): the first part between dashes after the name that
    // starts with a digit (or "v" and a digit).
    static std::optional<std::string> appImageNameVersion(std::string_view fileName);
    // A version as found: 1 to 64 characters of [0-9A-Za-z.+~_-], starting with a digit
    // (a leading "v" dropped).
    static std::optional<std::string> sanitizedVersion(std::string_view text);
};

}  // namespace quorrin
