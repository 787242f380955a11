#pragma once
// Property-list values as JSON, for files (user defaults). Integers, reals and booleans keep
// their JSON kinds (a real is always written with a fraction or exponent, e.g. 2.0); types
// JSON lacks are objects with one "$" key:
//     data     {"$data": "<base64>"}
//     date     {"$date": <seconds since 1970>}
//     real that JSON cannot hold   {"$real": "nan" | "inf" | "-inf"}
//     dictionary whose only key begins with "$"   {"$dict": {…}}
// so every value reads back as the same type (the members of an escaped dictionary are read
// as they are, so {"$dict": {"$date": 5}} is the dictionary whose key "$date" holds 5).
// Reading is lenient: nulls and unreadable members are left out. A date that is not a
// finite number has no JSON form: representable() says so before a write.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct PlistJSON {
    static nlohmann::json toJSON(const PlistValue& value);
    static std::optional<PlistValue> fromJSON(const nlohmann::json& json);
    // Whether toJSON keeps every part of the value (false for a non-finite date, or nesting
    // past the depth read back).
    static bool representable(const PlistValue& value);

    static std::string base64(const PlistValue::Data& data);
    static std::optional<PlistValue::Data> fromBase64(std::string_view text);
};

}  // namespace quorrin
