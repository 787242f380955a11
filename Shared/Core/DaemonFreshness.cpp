/*
 * Reduces both executable paths to a comparable form, then settles the verdict at the first
 * mismatch among path, version and build. A report without a version or build counts as a
 * mismatch, whereas one without a path merely skips that check.
 */
#include "Shared/Core/DaemonFreshness.hpp"

#include <filesystem>
#include <system_error>

namespace quorrin {

namespace {

// The path with symbolic links resolved as far as it exists, then standardised.
std::string resolved(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    // This fallback is purely textual: it folds "." and ".." but leaves symbolic links unresolved.
    if (ec) p = fs::path(path).lexically_normal();
    // Trailing slashes go so that "/a/b/" and "/a/b" compare equal; a lone "/" stays.
    std::string out = p.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

std::string_view rawValue(DaemonFreshness freshness) {
    switch (freshness) {
        case DaemonFreshness::current: return "current";
        case DaemonFreshness::outdated: return "outdated";
        case DaemonFreshness::elsewhere: return "elsewhere";
    }
    return "outdated";
}

DaemonFreshness judge(std::string_view appVersion, std::string_view appBuild, std::string_view appDaemonPath,
                      const DaemonReport& report) {
    if (report.executablePath && !report.executablePath->empty()) {
        if (resolved(*report.executablePath) != resolved(appDaemonPath)) return DaemonFreshness::elsewhere;
    }
    if (!report.version || *report.version != appVersion) return DaemonFreshness::outdated;
    if (!report.build || *report.build != appBuild) return DaemonFreshness::outdated;
    return DaemonFreshness::current;
}

}  // namespace quorrin
