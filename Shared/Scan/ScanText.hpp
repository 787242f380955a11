#pragma once
// The scanners' parsers walk UTF-8 text code point by code point without copying it; these
// helpers do that on top of the shared text services (letter and blank classes).
#include <string_view>

#include "Shared/Core/TextServices.hpp"

namespace quorrin::ScanText {

// Reads the code point at `pos` and moves `pos` past it; an ill-formed sequence reads as
// U+FFFD and moves one byte.
char32_t nextCodePoint(std::string_view text, size_t& pos);

// Letters and marks (Unicode L and M).
bool isLetterOrMark(char32_t c);
// Space separators and the horizontal tab, no line breaks.
bool isBlank(char32_t c);
// Blanks and line breaks.
bool isWhitespaceOrNewline(char32_t c);

// Trims code points matching the predicate from both ends, without copying.
std::string_view trim(std::string_view text, bool (*predicate)(char32_t));
inline std::string_view trimBlanks(std::string_view text) { return trim(text, isBlank); }
inline std::string_view trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

}  // namespace quorrin::ScanText
