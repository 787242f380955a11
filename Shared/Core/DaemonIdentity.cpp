#include "Shared/Core/DaemonIdentity.hpp"

#include "Shared/Core/TextServices.hpp"
#include "platform/core/BundleInfo.hpp"

namespace quorrin::DaemonIdentity {

std::optional<std::string> appBundleURL(const std::string& containing) {
    namespace T = TextServices;
    const std::string macOS = T::deletingLastPathComponent(containing);
    const std::string contents = T::deletingLastPathComponent(macOS);
    if (macOS.empty() || contents.empty()) return std::nullopt;
    if (T::lastPathComponent(macOS) != "MacOS" || T::lastPathComponent(contents) != "Contents") return std::nullopt;
    const std::string bundle = T::deletingLastPathComponent(contents);
    if (bundle.empty()) return std::nullopt;
    return bundle;
}

std::optional<std::pair<std::string, std::string>> bundleVersion(const std::string& containing) {
    const auto bundle = appBundleURL(containing);
    if (!bundle) return std::nullopt;
    const auto info = BundleInfo::ofBundle(*bundle);
    if (!info) return std::nullopt;
    auto version = info->shortVersion();
    auto build = info->version();
    if (!version || !build) return std::nullopt;
    return std::pair{std::move(*version), std::move(*build)};
}

}  // namespace quorrin::DaemonIdentity
