/*
 * Converts a detected app to and from JSON and the daemon's dictionaries, and hashes it. One
 * table, appFields, drives all four conversions, so the two formats share their field names. A new
 * member needs an entry there and in the separate hash list.
 */
#include "Shared/Core/AIAppRecord.hpp"

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

// Covers the same eight members that the defaulted equality compares, so equal records hash alike.
std::size_t AIAppRecord::hashValue() const {
    return hashFields(signature, detectedAtPath, version, isRunning, detectionMethodRaw, mcpServers,
                      browserExtensions, tccPermissions);
}

namespace {

using A = AIAppRecord;
// In the daemon's dictionaries the signature's fields stand beside the record's own.
constexpr auto appFields = std::make_tuple(
    record_fields::field("signature", &A::signature).flattenedInMessages(),
    record_fields::field("detectedAtPath", &A::detectedAtPath),
    record_fields::field("version", &A::version),
    record_fields::field("isRunning", &A::isRunning).mayLackInMessages(),
    record_fields::field("detectionMethodRaw", &A::detectionMethodRaw),
    record_fields::field("mcpServers", &A::mcpServers).mayLackInMessages(),
    record_fields::field("browserExtensions", &A::browserExtensions).mayLackInMessages(),
    record_fields::field("tccPermissions", &A::tccPermissions).mayLackInMessages());

}  // namespace

nlohmann::json AIAppRecord::toJSON() const { return record_fields::toJSON(*this, appFields); }
std::optional<AIAppRecord> AIAppRecord::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<AIAppRecord>(json, appFields);
}
// Since the signature is flattened here, no field of the record may take the name of a signature
// field, or their keys would clash.
PlistValue::Dictionary AIAppRecord::dictionary() const { return record_fields::dictionary(*this, appFields); }
std::optional<AIAppRecord> AIAppRecord::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<AIAppRecord>(dictionary, appFields);
}

}  // namespace quorrin
