#pragma once
// One privacy permission of the user's TCC database.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct TCCRecord {
    std::string service{};           // the service column
    std::string bundleIdentifier{};  // the client column
    std::int64_t authValueRaw = 0; // the stored authorisation value
    std::optional<double> lastModifiedEpoch{};  // seconds since 1970; absent when the column is empty

    // bundleIdentifier|service
    std::string id() const;
    bool isGranted() const { return authValueRaw > 1; }

    bool operator==(const TCCRecord&) const = default;
    std::size_t hashValue() const;

    nlohmann::json toJSON() const;
    static std::optional<TCCRecord> fromJSON(const nlohmann::json& json);
    // The dictionary the daemon sends, and a record read from one (RecordFields: forgiving);
    // nothing when a needed field does not read.
    PlistValue::Dictionary dictionary() const;
    static std::optional<TCCRecord> from(const PlistValue& dictionary);
};

}  // namespace quorrin

template <>
struct std::hash<quorrin::TCCRecord> {
    std::size_t operator()(const quorrin::TCCRecord& v) const { return v.hashValue(); }
};
