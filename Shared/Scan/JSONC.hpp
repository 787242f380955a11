#pragma once
// JSON as AI tools' configuration files write it: strict JSON first, then the same text
// with comments and trailing commas removed. Nesting deeper than maxDepth is refused before
// any parser sees it, so a hostile file cannot exhaust the stack.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorrin::JSONC {

// Deepest array/object nesting accepted anywhere in the scanners.
inline constexpr int maxDepth = 512;

// Strict JSON (no comments, no trailing commas), any top-level value; nothing when the
// text does not parse, holds anything but blanks after the value (a NUL byte included) or
// nests deeper than maxDepth.
std::optional<nlohmann::json> parseStrict(std::string_view bytes);

// The top-level object: strict JSON first, then (for valid UTF-8 only) the text with
// comments and trailing commas removed. Nothing when neither gives an object.
std::optional<nlohmann::json> object(std::string_view bytes);

// The text without // and /* */ comments (outside strings) and without trailing commas. A
// block comment leaves one blank in its place (a line comment leaves its line feed), so a
// comment never joins the tokens around it.
std::string stripped(std::string_view text);
// The text without commas (outside strings) whose next non-blank character closes an
// object or an array.
std::string removingTrailingCommas(std::string_view text);

// Net nesting depth never exceeds `limit` (strings skipped). Linear.
bool nestingWithin(std::string_view text, int limit);

}  // namespace quorrin::JSONC
