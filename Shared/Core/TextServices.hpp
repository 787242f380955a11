#pragma once
// Unicode text rules shared by the path rules, the Endpoint Security model and the
// scanners, on UTF-8 strings (ICU underneath).
//
// Equality, prefix, suffix and substring tests here treat canonically equivalent texts as
// equal (a precomposed and a decomposed accented letter match) and only match whole
// user-perceived characters (extended grapheme clusters). Bytes that are not valid UTF-8
// have no equivalents: such texts are compared byte for byte. ASCII texts take a fast path.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorrin::TextServices {

bool isASCII(std::string_view text);
bool isValidUTF8(std::string_view text);

// Canonical composition (NFC). Invalid UTF-8 comes back unchanged.
std::string composed(std::string_view text);

bool canonicallyEqual(std::string_view a, std::string_view b);
bool hasPrefix(std::string_view text, std::string_view prefix);
bool hasSuffix(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);
// The number of bytes of `text` that make up a prefix canonically equal to `prefix`
// (ending on a character boundary), or nothing when `text` does not start with it.
std::optional<std::size_t> prefixLength(std::string_view text, std::string_view prefix);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The Unicode scalars of a UTF-8 text; each invalid byte sequence gives U+FFFD.
std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);

// Letters: general categories L and M.
bool isLetter(char32_t c);
// Space separators (Zs) and the horizontal tab; not line breaks.
bool isWhitespace(char32_t c);
// Whitespace, plus U+000A to U+000D, U+0085 and the line and paragraph separators.
bool isWhitespaceOrNewline(char32_t c);
std::string trimmingWhitespace(std::string_view text);
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Locale-independent full case mapping; invalid UTF-8 maps only its ASCII letters.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Numeric string order without locale: runs of decimal digits compare by their value,
// everything else by Unicode scalar after canonical composition. <0, 0 or >0.
int numericCompare(std::string_view a, std::string_view b);

// Path components, as the platform's path functions give them:
//   lastPathComponent("/a/b/") == "b", ("/") == "/", ("") == ""
//   deletingLastPathComponent("/a/b") == "/a", ("/a") == "/", ("b") == ""
//   pathExtension("x.tar.GZ") == "GZ", ("Makefile") == "", (".bashrc") == "" (a leading
//   dot marks a hidden name, not an extension), ("file.") == ""
std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);

}  // namespace quorrin::TextServices
