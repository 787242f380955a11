/*
 * Puts text into composed form; the view returned lasts only as long as the caller's text or
 * storage it points into.
 */
#include "Shared/EndpointSecurity/ESUnicode.hpp"

#include "Shared/Core/TextServices.hpp"

namespace quorrin::esunicode {

std::string_view composed(std::string_view text, std::string& storage) {
    if (TextServices::isASCII(text)) return text;
    storage = TextServices::composed(text);
    return storage;
}

std::string composed(std::string_view text) { return TextServices::composed(text); }

}  // namespace quorrin::esunicode
