/*
 * Converts a catalog entry to and from JSON and the daemon's dictionaries, and hashes it. The
 * single table signatureFields drives the conversions, while the hash names its members
 * separately, so a new member belongs in both.
 */
#include "Shared/Core/AIAppSignature.hpp"

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

std::size_t AIAppSignature::hashValue() const {
    return hashFields(bundleIdentifier, name, vendor, kindRaw, categoryRaw, iconSymbol, defaultRiskLevelRaw,
                      detectionPaths);
}

namespace {

using S = AIAppSignature;
// The detection paths are marked as not sent. A signature that had paths therefore comes back from
// a dictionary without them, and is no longer equal to the one it was made from, because equality
// and the hash both include them.
constexpr auto signatureFields = std::make_tuple(
    record_fields::field("bundleIdentifier", &S::bundleIdentifier),
    record_fields::field("name", &S::name),
    record_fields::field("vendor", &S::vendor),
    record_fields::field("kindRaw", &S::kindRaw),
    record_fields::field("categoryRaw", &S::categoryRaw),
    record_fields::field("iconSymbol", &S::iconSymbol),
    record_fields::field("defaultRiskLevelRaw", &S::defaultRiskLevelRaw),
    record_fields::field("detectionPaths", &S::detectionPaths).notSent());

}  // namespace

nlohmann::json AIAppSignature::toJSON() const { return record_fields::toJSON(*this, signatureFields); }
std::optional<AIAppSignature> AIAppSignature::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<AIAppSignature>(json, signatureFields);
}
PlistValue::Dictionary AIAppSignature::dictionary() const { return record_fields::dictionary(*this, signatureFields); }
std::optional<AIAppSignature> AIAppSignature::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<AIAppSignature>(dictionary, signatureFields);
}

}  // namespace quorrin
