/*
 * Picks the symbol name for a zone's category through a switch without a default, so a compiler
 * that warns about unhandled enumerators can point to a new category left without one.
 */
#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

std::string_view icon(SensitiveZone::Category category) {
    using C = SensitiveZone::Category;
    switch (category) {
        case C::credentials: return "key.fill";
        case C::financial: return "eurosign.circle.fill";
        case C::medical: return "cross.case.fill";
        case C::personal: return "house.fill";
        case C::work: return "briefcase.fill";
        case C::codebase: return "chevron.left.forwardslash.chevron.right";
    }
    return "";
}

}  // namespace quorrin
