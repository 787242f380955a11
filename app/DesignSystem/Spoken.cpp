/*
 * Builds phrases for assistive technologies, taking fixed wording from Localized and joining
 * optional pieces into one string.
 */
#include "app/DesignSystem/Spoken.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string Spoken::localized(std::string_view key) { return Localized::string(key); }

std::string Spoken::join(const std::vector<std::optional<std::string>>& pieces) {
    std::string out;
    // Only neighbouring kept pieces are compared: "A", "", "A", "B", "A" gives "A, B, A".
    const std::string* last = nullptr;
    for (const auto& piece : pieces) {
        if (!piece || piece->empty()) continue;
        if (last && *last == *piece) continue;
        if (last) out += ", ";
        out += *piece;
        last = &*piece;
    }
    return out;
}

std::string Spoken::occurrences(long long count) {
    if (count == 1) return Localized::string("1 occurrence");
    return Localized::format("%lld occurrences", {std::to_string(count)});
}

}  // namespace quorrin
