#include "Shared/Core/AIAppSignature.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/JSONFields.hpp"

namespace quorrin {

std::size_t AIAppSignature::hashValue() const {
    return hashFields(bundleIdentifier, name, vendor, kindRaw, categoryRaw, iconSymbol, defaultRiskLevelRaw,
                      detectionPaths);
}

nlohmann::json AIAppSignature::toJSON() const {
    return nlohmann::json{
        {"bundleIdentifier", bundleIdentifier},
        {"name", name},
        {"vendor", vendor},
        {"kindRaw", kindRaw},
        {"categoryRaw", categoryRaw},
        {"iconSymbol", iconSymbol},
        {"defaultRiskLevelRaw", defaultRiskLevelRaw},
        {"detectionPaths", detectionPaths},
    };
}

std::optional<AIAppSignature> AIAppSignature::fromJSON(const nlohmann::json& json) {
    json_fields::Reader r(json);
    AIAppSignature v{
        .bundleIdentifier = r.string("bundleIdentifier"),
        .name = r.string("name"),
        .vendor = r.string("vendor"),
        .kindRaw = r.string("kindRaw"),
        .categoryRaw = r.string("categoryRaw"),
        .iconSymbol = r.string("iconSymbol"),
        .defaultRiskLevelRaw = r.string("defaultRiskLevelRaw"),
        .detectionPaths = r.strings("detectionPaths"),
    };
    if (!r.ok()) return std::nullopt;
    return v;
}

}  // namespace quorrin
