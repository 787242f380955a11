#pragma once
// Texts spoken by assistive technologies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

struct Spoken {
    Spoken() = delete;
    // The current language's text of a key known only at run time.
    static std::string localized(std::string_view key);
    // One phrase from several pieces: absent and empty pieces are dropped, a piece equal to
    // the one kept before it is said once, the rest is joined with ", ".
    static std::string join(const std::vector<std::optional<std::string>>& pieces);
    // "1 occurrence", else "<n> occurrences" (0 included).
    static std::string occurrences(long long count);
};

}  // namespace quorrin
