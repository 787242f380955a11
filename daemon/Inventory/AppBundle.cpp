#include "daemon/Inventory/AppBundle.hpp"

#include <plist/plist.h>

#include <cstdlib>

#include "Shared/Scan/FileProbe.hpp"
#include "platform/core/PlistGuard.hpp"

namespace quorrin {

namespace {

std::optional<std::string> stringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string out(value);
    std::free(value);
    return out;
}

}  // namespace

std::optional<AppBundle> AppBundle::open(const std::string& bundlePath) {
    FileProbe::Read read = FileProbe::read(joinPath(bundlePath, "Contents/Info.plist"));
    const std::string* data = read.data();
    if (!data || data->empty() || !PlistGuard::safeToParse(*data, maxPlistDepth)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    if (!root) return std::nullopt;
    std::optional<AppBundle> out;
    if (plist_get_node_type(root) == PLIST_DICT) {
        if (auto identifier = stringValue(root, "CFBundleIdentifier"); identifier && !identifier->empty()) {
            out = AppBundle{bundlePath, std::move(*identifier), stringValue(root, "CFBundleShortVersionString")};
        }
    }
    plist_free(root);
    return out;
}

}  // namespace quorrin
