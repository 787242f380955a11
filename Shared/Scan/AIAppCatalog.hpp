#pragma once
// The AI apps, agents and command-line tools known by name. The daemon and the app compile
// the same rows; the first row that matches an identifier wins.
#include <optional>
#include <string_view>
#include <vector>

#include "Shared/Core/AIAppSignature.hpp"

namespace quorrin {

class AIAppCatalog {
public:
    AIAppCatalog() = delete;

    // Revision of the rows below.
    static constexpr int version = 4;
    // The rows, built once on first use (thread-safe) and never changed.
    static const std::vector<AIAppSignature>& entries();
    // The first row whose identifier equals the text exactly (case-sensitive; canonically
    // equivalent texts count as equal).
    static std::optional<AIAppSignature> signature(std::string_view bundleIdentifier);
};

}  // namespace quorrin
