/*
 * Walks the bytes once, copying ASCII runs and well-formed sequences unchanged and putting U+FFFD
 * in place of the rest.
 */
#include "extension/Kernel/Utf8.hpp"

namespace quorrin::es {

std::string utf8Repaired(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    // Only a first estimate: one invalid byte becomes three, so the result can outgrow the input.
    out.reserve(in.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            std::size_t end = i + 1;
            while (end < in.size() && byte(end) < 0x80) ++end;
            out.append(in.substr(i, end - i));
            i = end;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 followed by less than A0 would be an overlong form of a two-byte character.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            // Above F4 8F lies past U+10FFFF, the last code point.
            if (c == 0xF4) hi = 0x8F;
        }
        // A stray continuation byte, C0, C1 or F5 to FF: replaced alone.
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence is replaced by one U+FFFD when incomplete.
        std::size_t k = 1;
        while (k < len && i + k < in.size()) {
            const unsigned char b = byte(i + k);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++k;
        }
        if (k == len) {
            out.append(in.substr(i, len));
        } else {
            out += replacement;
        }
        // The byte that broke the sequence is not skipped but read again as a start: E2 82 41
        // gives U+FFFD, then A.
        i += k;
    }
    return out;
}

}  // namespace quorrin::es
