/*
 * Converts a permission record to and from JSON and property-list dictionaries, and gives it an id
 * and a hash. The single table tccFields drives all four conversions, so both formats use the same
 * keys.
 */
#include "Shared/Core/TCCRecord.hpp"

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

// Leaves out the value and the date, so the id stays the same when the permission changes.
std::string TCCRecord::id() const { return bundleIdentifier + "|" + service; }

std::size_t TCCRecord::hashValue() const {
    return hashFields(service, bundleIdentifier, authValueRaw, lastModifiedEpoch);
}

namespace {

// The strings are the stored and transmitted keys, so renaming one changes both formats.
constexpr auto tccFields = std::make_tuple(
    record_fields::field("service", &TCCRecord::service),
    record_fields::field("bundleIdentifier", &TCCRecord::bundleIdentifier).mayLackInMessages(),
    record_fields::field("authValueRaw", &TCCRecord::authValueRaw),
    record_fields::field("lastModifiedEpoch", &TCCRecord::lastModifiedEpoch));

}  // namespace

nlohmann::json TCCRecord::toJSON() const { return record_fields::toJSON(*this, tccFields); }
std::optional<TCCRecord> TCCRecord::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<TCCRecord>(json, tccFields);
}
PlistValue::Dictionary TCCRecord::dictionary() const { return record_fields::dictionary(*this, tccFields); }
std::optional<TCCRecord> TCCRecord::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<TCCRecord>(dictionary, tccFields);
}

}  // namespace quorrin
