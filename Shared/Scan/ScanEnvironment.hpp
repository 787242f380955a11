#pragma once
// Where the scanners look and what they ask the system: the user's home folder, the
// application folders, the running apps and the operating system's major version. The
// daemon uses live(); tests pass a fixture home and their own answers.
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorrin {

struct ScanEnvironment {
    // The user's home folder; every scanned path is taken below it.
    std::string home;
    // Folders searched for app bundles, in order (the first bundle found wins).
    std::vector<std::string> applicationDirectories;
    // Bundle identifiers of the running applications.
    std::function<std::set<std::string>()> runningBundleIdentifiers;
    // The operating system's major version (the TCC database moved in 27).
    std::function<int()> osMajorVersion;
    // Whether the system keeps a privacy-permission (TCC) database at all. Where it keeps
    // none, a missing database is the system's own limit, not an incomplete scan.
    bool keepsPrivacyDatabase = true;

    // The current user's home folder: $HOME (else the password database), resolved once
    // per process.
    static const std::string& processHome();
    // The real machine: processHome(), "/Applications", "/System/Applications" and
    // "~/Applications".
    static ScanEnvironment live();
    // A fixture home with the same three application folders laid out below `root`
    // ("<root>/Applications", "<root>/System/Applications", "<home>/Applications"), no
    // running apps and the given system version.
    static ScanEnvironment rootedAt(const std::string& root, const std::string& home, int osMajorVersion = 26);
};

}  // namespace quorrin
