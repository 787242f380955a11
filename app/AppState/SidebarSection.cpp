/*
 * Maps a section of the main window to its sidebar title and its symbol name; both are pure
 * lookups that keep no state.
 */
#include "app/AppState/SidebarSection.hpp"

namespace quorrin {

std::string_view title(SidebarSection section) {
    switch (section) {
        case SidebarSection::inventory: return "Inventaire IA";
        case SidebarSection::activity: return "Activité & alertes";
        // Sections not listed above show their raw value, so a new section needs a case only when
        // its title differs.
        default: return rawValue(section);
    }
}

std::string_view icon(SidebarSection section) {
    switch (section) {
        case SidebarSection::dashboard: return "square.grid.2x2";
        case SidebarSection::inventory: return "shippingbox";
        case SidebarSection::activity: return "waveform.path.ecg";
        case SidebarSection::sensitiveZones: return "lock.shield";
        case SidebarSection::rules: return "slider.horizontal.3";
        case SidebarSection::reports: return "doc.text";
        case SidebarSection::settings: return "gearshape.fill";
    }
    return "";
}

}  // namespace quorrin
