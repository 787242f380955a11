#pragma once
// The screens of the main window. The raw value is the section's identity; the title is
// what the sidebar shows (it differs from the raw value for the inventory and the activity).
#include <string_view>

#include "app/Base/RawValue.hpp"

namespace quorrin {

enum class SidebarSection { dashboard, inventory, activity, sensitiveZones, rules, reports, settings };

template <>
struct RawValues<SidebarSection> {
    using S = SidebarSection;
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<S, std::string_view>, 7> table{{
        {S::dashboard, "Tableau de bord"},
        {S::inventory, "Inventaire"},
        {S::activity, "Activité"},
        {S::sensitiveZones, "Zones sensibles"},
        {S::rules, "Règles"},
        {S::reports, "Rapports"},
        {S::settings, "Réglages"},
    }};
};

// The raw value.
inline std::string_view id(SidebarSection section) { return rawValue(section); }
// Exactly one of the raw values (titles are not accepted), or nothing.
inline std::optional<SidebarSection> sidebarSectionFrom(std::string_view raw) {
    return fromRawValue<SidebarSection>(raw);
}
// The French title shown by the sidebar (a key of the app's texts).
std::string_view title(SidebarSection section);
// The section's SF Symbol name.
std::string_view icon(SidebarSection section);

}  // namespace quorrin
