/*
 * Tells the first run of a new build by comparing the build kept in the user defaults with the
 * running one, then replacing it.
 */
#include "app/AppState/LaunchHistory.hpp"

#include "platform/core/BundleInfo.hpp"

namespace quorrin {

bool LaunchHistory::changed(const std::optional<std::string>& previous, const std::string& current) {
    return previous.has_value() && *previous != current;
}

bool LaunchHistory::recordLaunch(UserDefaults& defaults, const std::string& current) {
    // Must come before the write: with "41" stored and "42" running this gives true, and the next
    // run gives false.
    const bool result = changed(defaults.string(key), current);
    defaults.set(key, PlistValue(current));
    return result;
}

bool LaunchHistory::recordLaunch(UserDefaults& defaults) { return recordLaunch(defaults, currentBuild()); }

std::string LaunchHistory::currentBuild() {
    const auto info = BundleInfo::ofMainProgram();
    if (!info) return {};
    return info->version().value_or("");
}

}  // namespace quorrin
