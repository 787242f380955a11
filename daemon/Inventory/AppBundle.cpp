#include "daemon/Inventory/AppBundle.hpp"

#include "Shared/Scan/FileProbe.hpp"
#include "platform/core/PlistSerialization.hpp"

namespace quorrin {

std::optional<AppBundle> AppBundle::open(const std::string& bundlePath) {
    FileProbe::Read read = FileProbe::read(joinPath(bundlePath, "Contents/Info.plist"));
    const std::string* data = read.data();
    if (!data || data->empty()) return std::nullopt;
    auto root = PlistSerialization::parse(*data, maxPlistDepth);
    if (!root || !root->isDictionary()) return std::nullopt;
    auto identifier = root->stringFor("CFBundleIdentifier");
    if (!identifier || identifier->empty()) return std::nullopt;
    return AppBundle{bundlePath, std::move(*identifier), root->stringFor("CFBundleShortVersionString")};
}

}  // namespace quorrin
