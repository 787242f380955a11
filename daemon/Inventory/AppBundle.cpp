#include "daemon/Inventory/AppBundle.hpp"

#include "Shared/Scan/FileProbe.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/PlistSerialization.hpp"

namespace quorrin {

std::optional<AppBundle> AppBundle::open(const std::string& bundlePath) {
    FileProbe::Read read = FileProbe::read(joinPath(bundlePath, "Contents/Info.plist"));
    const std::string* data = read.data();
    if (!data || data->empty()) return std::nullopt;
    // An app in the user's folders is anyone's: read within the same bounds as any bundle
    // the user may have made.
    PlistGuard::Limits limits = BundleInfo::kUntrustedLimits;
    limits.depth = maxPlistDepth;
    auto root = PlistSerialization::parseExplained(*data, limits);
    if (!root || !root->isDictionary()) return std::nullopt;
    auto identifier = root->stringFor("CFBundleIdentifier");
    if (!identifier || identifier->empty()) return std::nullopt;
    return AppBundle{bundlePath, std::move(*identifier), root->stringFor("CFBundleShortVersionString")};
}

}  // namespace quorrin
