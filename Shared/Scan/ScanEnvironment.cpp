#include "Shared/Scan/ScanEnvironment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "Shared/Scan/FileProbe.hpp"

namespace quorrin {

const std::string& ScanEnvironment::processHome() {
    static const std::string home = [] {
        if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
        return std::string();
    }();
    return home;
}

ScanEnvironment ScanEnvironment::live() {
    ScanEnvironment env;
    env.home = processHome();
    env.applicationDirectories = {"/Applications", "/System/Applications", joinPath(env.home, "Applications")};
    // No application-list service exists on this platform yet: the service that observes
    // launches replaces this with its own list.
    env.runningBundleIdentifiers = [] { return std::set<std::string>{}; };
    // This platform has no macOS version; 26 is the oldest supported one, on which a
    // missing database reads as missing rather than moved.
    env.osMajorVersion = [] { return 26; };
    // Nothing here keeps the privacy grants of apps.
    env.keepsPrivacyDatabase = false;
    return env;
}

ScanEnvironment ScanEnvironment::rootedAt(const std::string& root, const std::string& home, int osMajorVersion) {
    ScanEnvironment env;
    env.home = home;
    env.applicationDirectories = {joinPath(root, "Applications"), joinPath(root, "System/Applications"),
                                  joinPath(home, "Applications")};
    env.runningBundleIdentifiers = [] { return std::set<std::string>{}; };
    env.osMajorVersion = [osMajorVersion] { return osMajorVersion; };
    return env;
}

}  // namespace quorrin
