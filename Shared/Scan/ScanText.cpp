#include "Shared/Scan/ScanText.hpp"

#include <unicode/utf8.h>

namespace quorrin::ScanText {

char32_t nextCodePoint(std::string_view text, size_t& pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    unsigned char first = s[pos];
    if (first < 0x80) {
        ++pos;
        return first;
    }
    // A sequence is at most four bytes long: decode within a small window.
    size_t remaining = text.size() - pos;
    int32_t window = static_cast<int32_t>(remaining < 4 ? remaining : 4);
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s + pos, i, window, c);
    if (c < 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<size_t>(i);
    return static_cast<char32_t>(c);
}

bool isLetterOrMark(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return TextServices::isLetter(c);
}

bool isBlank(char32_t c) {
    if (c < 0x80) return c == ' ' || c == '\t';
    return TextServices::isWhitespace(c);
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return TextServices::isWhitespaceOrNewline(c);
}

std::string_view trim(std::string_view text, bool (*predicate)(char32_t)) {
    size_t start = 0;
    while (start < text.size()) {
        size_t p = start;
        if (!predicate(nextCodePoint(text, p))) break;
        start = p;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last code point.
        size_t b = end - 1;
        while (b > start && end - b < 4 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
        size_t p = b;
        char32_t c = nextCodePoint(text, p);
        if (p != end) {  // an ill-formed tail: its last byte stands alone and is no blank
            break;
        }
        if (!predicate(c)) break;
        end = b;
    }
    return text.substr(start, end - start);
}

}  // namespace quorrin::ScanText
