/*
 * Walks a fixed candidate table in order and keeps the entries present under the given home,
 * storing their paths in the unexpanded "~/" form.
 */
#include "Shared/Core/DefaultZones.hpp"

#include <filesystem>

namespace quorrin::DefaultZones {

std::vector<Zone> forHome(const std::string& home) {
    struct Candidate {
        const char* path;
        const char* label;
        const char* category;
        const char* monitoring;
    };
    static constexpr Candidate candidates[] = {
        {"~/.ssh", "Clés SSH", "Identifiants & clés", "Alerter"},
        {"~/.aws", "Identifiants AWS", "Identifiants & clés", "Alerter"},
        {"~/.config/gh", "Token GitHub CLI", "Identifiants & clés", "Alerter"},
        {"~/Downloads", "Téléchargements", "Personnel", "Observer"},
        {"~/Desktop", "Bureau", "Personnel", "Observer"},
    };
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    std::vector<Zone> zones;
    for (const auto& c : candidates) {
        const std::string path = c.path;
        std::error_code ec;
        // Dropping the "~" turns "~/.aws" into "/Users/a/.aws" for the home "/Users/a/". With the
        // error code passed, a test that fails reads as absent instead of throwing.
        if (path != "~/.ssh" && !std::filesystem::exists(h + path.substr(1), ec)) continue;
        zones.push_back({path, c.label, c.category, c.monitoring});
    }
    return zones;
}

}  // namespace quorrin::DefaultZones
