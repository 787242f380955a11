#pragma once
// The AI tools whose runs Protection recognises, as their programs show them: the rows of
// the one catalogue (AIToolCatalog) that protect runs, and the interpreters that run the
// tools' scripts.
#include <string_view>
#include <vector>

#include "Shared/Core/AIToolCatalog.hpp"

namespace quorrin {

using AIToolPrograms = AIToolRow;

struct AIToolTable {
    // The catalogue's rows whose runs are recognised, in its order.
    static const std::vector<AIToolPrograms>& tools();
    // The row with that identifier among them, or none.
    static const AIToolPrograms* tool(std::string_view identifier);
    // Program names of the interpreters that run the tools' scripts (exact,
    // case-sensitive; "Python" and "python" are two names).
    static const std::vector<std::string_view>& interpreters();
};

}  // namespace quorrin
