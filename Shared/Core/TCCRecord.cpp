#include "Shared/Core/TCCRecord.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/JSONFields.hpp"

namespace quorrin {

std::string TCCRecord::id() const { return bundleIdentifier + "|" + service; }

std::size_t TCCRecord::hashValue() const {
    return hashFields(service, bundleIdentifier, authValueRaw, lastModifiedEpoch);
}

nlohmann::json TCCRecord::toJSON() const {
    nlohmann::json j{
        {"service", service},
        {"bundleIdentifier", bundleIdentifier},
        {"authValueRaw", authValueRaw},
    };
    json_fields::putOptional(j, "lastModifiedEpoch", lastModifiedEpoch);
    return j;
}

std::optional<TCCRecord> TCCRecord::fromJSON(const nlohmann::json& json) {
    json_fields::Reader r(json);
    TCCRecord v{
        .service = r.string("service"),
        .bundleIdentifier = r.string("bundleIdentifier"),
        .authValueRaw = r.integer("authValueRaw"),
        .lastModifiedEpoch = r.optionalNumber("lastModifiedEpoch"),
    };
    if (!r.ok()) return std::nullopt;
    return v;
}

}  // namespace quorrin
