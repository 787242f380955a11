#pragma once
// JSON text written by hand, byte for byte as nlohmann's dump (ensure_ascii off) writes it,
// for lines written often enough that building a value tree first shows.
#include <string>
#include <string_view>

namespace quorrin::json_text {

// Appends `s` as a JSON string; false, with `out` left partly written, when `s` is not
// valid UTF-8 (the caller then lets the library replace the bad bytes).
bool appendString(std::string& out, std::string_view s);

// Appends a number as the library writes a double (shortest form that reads back the same,
// "null" when not finite).
void appendNumber(std::string& out, double value);

}  // namespace quorrin::json_text
