/*
 * Converts UTF-8 to ICU's UTF-16 string, lowers it by ICU's default locale and converts back; the
 * byte length may change.
 */
#include "app/Assessment/TextCase.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorrin {

std::string lowercasedForCurrentLocale(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getDefault());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace quorrin
