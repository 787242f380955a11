#include "Shared/Scan/JSONC.hpp"

#include "Shared/Scan/ScanText.hpp"

namespace quorrin::JSONC {

bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}': --depth; break;
            default: break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parseStrict(std::string_view bytes) {
    // JSON text never holds a raw NUL (not even inside a string), but the JSON library takes
    // one for the end of its input and would ignore whatever follows it.
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nestingWithin(bytes, maxDepth)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> object(std::string_view bytes) {
    if (auto strict = parseStrict(bytes); strict && strict->is_object()) return strict;
    if (!TextServices::isValidUTF8(bytes)) return std::nullopt;
    std::string text = stripped(bytes);
    auto relaxed = parseStrict(text);
    if (relaxed && relaxed->is_object()) return relaxed;
    return std::nullopt;
}

namespace {
// Copies the character at i of a string literal (an escape pair whole) and returns the
// next index; clears inString at the closing quote.
size_t copyInsideString(std::string_view s, size_t i, std::string& out, bool& inString) {
    char c = s[i];
    out += c;
    if (c == '\\' && i + 1 < s.size()) {
        out += s[i + 1];
        return i + 2;
    }
    if (c == '"') inString = false;
    return i + 1;
}
}  // namespace

std::string stripped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (inString) {
            i = copyInsideString(s, i, out, inString);
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            size_t end = s.find('\n', i + 2);
            i = end == std::string_view::npos ? n : end;  // the line feed itself stays
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            out += ' ';  // a comment separates the tokens on either side, as a blank would
            continue;
        }
        out += c;
        ++i;
    }
    return removingTrailingCommas(out);
}

std::string removingTrailingCommas(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inString = false;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (inString) {
            i = copyInsideString(s, i, out, inString);
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            size_t k = i + 1;
            while (k < n) {
                size_t p = k;
                if (!ScanText::isWhitespaceOrNewline(ScanText::nextCodePoint(s, p))) break;
                k = p;
            }
            if (k < n && (s[k] == '}' || s[k] == ']')) {
                ++i;  // dropped
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace quorrin::JSONC
