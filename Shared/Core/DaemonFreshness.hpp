#pragma once
// Whether the daemon that answered a ping is this app's own current build.
#include <optional>
#include <string>
#include <string_view>

namespace quorrin {

// What a ping said about the daemon.
struct DaemonReport {
    std::optional<std::string> version{};         // its enclosing bundle's short version
    std::optional<std::string> build{};           // its enclosing bundle's version
    std::optional<std::string> executablePath{};  // the running daemon's executable
    bool operator==(const DaemonReport&) const = default;
};

enum class DaemonFreshness {
    current,    // the running daemon is this app's own build
    outdated,   // its version or build is missing or differs from the app's
    elsewhere,  // it runs from another executable than the one inside this app bundle
};

std::string_view rawValue(DaemonFreshness freshness);  // "current", "outdated", "elsewhere"

// The path check comes first (symbolic links resolved on both sides; skipped when the
// report has no or an empty path), then version, then build; exact comparisons.
DaemonFreshness judge(std::string_view appVersion, std::string_view appBuild, std::string_view appDaemonPath,
                      const DaemonReport& report);

}  // namespace quorrin
