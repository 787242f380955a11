/*
 * Finds the installation that contains a program, reads its property list and returns both version
 * strings, giving up at the first step that fails.
 */
#include "Shared/Core/DaemonIdentity.hpp"

#include "platform/core/BundleInfo.hpp"
#include "platform/core/Installation.hpp"

namespace quorrin::DaemonIdentity {

std::optional<std::pair<std::string, std::string>> bundleVersion(const std::string& containing) {
    const auto installation = Installation::containing(containing);
    if (!installation) return std::nullopt;
    const auto info = BundleInfo::read(installation->infoPlist());
    if (!info) return std::nullopt;
    auto version = info->shortVersion();
    auto build = info->version();
    // The pair is all or nothing: one value without the other is dropped.
    if (!version || !build) return std::nullopt;
    return std::pair{std::move(*version), std::move(*build)};
}

}  // namespace quorrin::DaemonIdentity
