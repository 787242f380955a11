/*
 * Copies the catalogue's rows that have protectsRuns set into a list built once, on first use, and
 * looks identifiers up in it.
 */
#include "Shared/Core/AIToolTable.hpp"

namespace quorrin {

const std::vector<AIToolPrograms>& AIToolTable::tools() {
    static const std::vector<AIToolPrograms> rows = [] {
        std::vector<AIToolPrograms> out;
        for (const auto& row : AIToolCatalog::rows())
            if (row.protectsRuns) out.push_back(row);
        return out;
    }();
    return rows;
}

const AIToolPrograms* AIToolTable::tool(std::string_view identifier) {
    // The returned pointer outlives the call because it points into the static list, which is
    // never rebuilt.
    for (const auto& row : tools())
        if (row.identifier == identifier) return &row;
    return nullptr;
}

const std::vector<std::string_view>& AIToolTable::interpreters() {
    static const std::vector<std::string_view> names{"node", "nodejs", "bun", "deno", "python3", "python", "Python"};
    return names;
}

}  // namespace quorrin
