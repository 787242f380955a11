#pragma once
// Lenient readers of property-list numbers shared by the dictionary decoders: any
// number object is accepted and converted to the wanted width; a value that does
// not fit (or a real that is not finite) reads as nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin::eswire {

std::optional<std::int64_t> int64(const PlistValue& value);
std::optional<std::int32_t> int32(const PlistValue& value);
std::optional<double> real(const PlistValue& value);

// The entry `key` of a dictionary read as above; nothing when absent or mistyped.
std::optional<std::int64_t> int64For(const PlistValue& dict, const std::string& key);
std::optional<std::int32_t> int32For(const PlistValue& dict, const std::string& key);
std::optional<double> realFor(const PlistValue& dict, const std::string& key);

// An array whose elements are all strings; nothing when absent, not an array, or any
// element is not a string.
std::optional<std::vector<std::string>> stringsFor(const PlistValue& dict, const std::string& key);

PlistValue::Array array(const std::vector<std::string>& strings);

}  // namespace quorrin::eswire
