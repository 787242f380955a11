#pragma once
// The app's mode: passive observation, or Protection (AI command-line tools refused in the
// zones at the "Bloquer" level). The raw value is stored under "Quorrin.protectionMode".
#include <string>
#include <string_view>

#include "app/Base/RawValue.hpp"

namespace quorrin {

enum class ProtectionMode { observation, protection };

template <>
struct RawValues<ProtectionMode> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<ProtectionMode, std::string_view>, 2> table{{
        {ProtectionMode::observation, "Observation"}, {ProtectionMode::protection, "Protection"},
    }};
};

inline std::string_view id(ProtectionMode mode) { return rawValue(mode); }
std::string_view icon(ProtectionMode mode);
// The mode's French description, through the current language's table.
std::string description(ProtectionMode mode);
// The same, as the chosen answer to an AI tool makes it: asked of the user, or refused at once.
std::string description(ProtectionMode mode, bool asks);
inline bool isAvailable(ProtectionMode) { return true; }

}  // namespace quorrin
