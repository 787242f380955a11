#pragma once
// The pages of the settings screen; the app state's settingsRequest names the one to open.
#include <string_view>

#include "app/Base/RawValue.hpp"

namespace quorrin {

enum class SettingsCategory { general, notifications, evaluation, exclusions, advanced };

template <>
struct RawValues<SettingsCategory> {
    using C = SettingsCategory;
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<C, std::string_view>, 5> table{{
        {C::general, "general"},
        {C::notifications, "notifications"},
        {C::evaluation, "evaluation"},
        {C::exclusions, "exclusions"},
        {C::advanced, "advanced"},
    }};
};

}  // namespace quorrin
