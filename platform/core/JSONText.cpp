/*
 * Writes JSON strings and numbers straight onto the end of the caller's text. appendString()
 * checks UTF-8 and escapes in a single pass, copying each stretch that needs no escape with one
 * append. It does not undo a failed write, so a caller that carries on after false must cut the
 * text back to its earlier length.
 */
#include "platform/core/JSONText.hpp"

#include <nlohmann/json.hpp>

namespace quorrin::json_text {

bool appendString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
            std::size_t n;
            unsigned char lo = 0x80, hi = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) n = 1;
            else if (c >= 0xE0 && c <= 0xEF) {
                n = 2;
                // Only the second byte's range depends on the lead byte: after E0, 80 to 9F would
                // be overlong; after ED, A0 to BF would be a surrogate (ED A0 80 is U+D800).
                if (c == 0xE0) lo = 0xA0;
                if (c == 0xED) hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                n = 3;
                if (c == 0xF0) lo = 0x90;
                if (c == 0xF4) hi = 0x8F;
            } else {
                return false;
            }
            // i + n is the index of the sequence's last byte: E2 82 alone gives 0 + 2 >= 2 and is
            // refused before the loop reads past the end.
            if (i + n >= s.size()) return false;  // cut short
            for (std::size_t k = 1; k <= n; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
            }
            i += n + 1;
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\f': escape = "\\f"; break;
            case '\r': escape = "\\r"; break;
            default: break;
        }
        if (!escape && c >= 0x20) {
            ++i;
            continue;
        }
        out.append(s.substr(plain, i - plain));
        if (escape) {
            out.append(escape);
        } else {
            const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, sizeof u);
        }
        plain = ++i;
    }
    out.append(s.substr(plain));
    out.push_back('"');
    return true;
}

void appendNumber(std::string& out, double value) {
    // The library's own number writer: a number allocates nothing in a value.
    out += nlohmann::json(value).dump();
}

}  // namespace quorrin::json_text
