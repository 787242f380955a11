/*
 * Fills a template in one pass from left to right, copying plain text and replacing each
 * placeholder with a value. Unnumbered placeholders take the values in turn, while numbered ones
 * pick theirs directly and leave that turn alone.
 */
#include "Shared/App/TextTemplate.hpp"

namespace quorrin::TextTemplate {

namespace {
// Length of the conversion after "%" (and after a position), or 0 when there is none.
std::size_t conversionLength(std::string_view rest) {
    // The type letters only set how much to skip, since the values are already text.
    if (rest.starts_with('@') || rest.starts_with('d')) return 1;
    if (rest.starts_with("ld")) return 2;
    if (rest.starts_with("lld")) return 3;
    return 0;
}
}  // namespace

std::string fill(std::string_view text, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    auto put = [&](std::size_t index) {
        // A placeholder without a matching value disappears from the output.
        if (index < values.size()) out += values[index];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.starts_with('%')) {
            out += '%';
            i += 1;
            continue;
        }
        if (std::size_t n = conversionLength(rest)) {
            put(next++);
            i += n;
            continue;
        }
        // Positional: digits, "$", then a conversion.
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        // The limit of four digits keeps std::stoul within range.
        if (digits > 0 && digits <= 4 && digits < rest.size() && rest[digits] == '$') {
            if (std::size_t n = conversionLength(rest.substr(digits + 1))) {
                const std::size_t position = std::stoul(std::string(rest.substr(0, digits)));
                // Positions count from 1, so "%2$@" takes values[1]; "%0$@" is consumed and writes
                // nothing.
                if (position > 0) put(position - 1);
                i += digits + 1 + n;
                continue;
            }
        }
        // Not a placeholder: the "%" is kept and the characters after it are read as usual.
        out += '%';
    }
    return out;
}

}  // namespace quorrin::TextTemplate
