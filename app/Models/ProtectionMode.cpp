/*
 * Supplies the icon name and localized description of each mode. The two-argument description
 * defers to the one-argument form except in Protection with asking on, the one case that has its
 * own text.
 */
#include "app/Models/ProtectionMode.hpp"

#include "app/Base/Localized.hpp"

namespace quorrin {

// Tests for observation alone, so a mode added to the enum would silently take the shield.
std::string_view icon(ProtectionMode mode) {
    return mode == ProtectionMode::observation ? "eye.fill" : "shield.lefthalf.filled";
}

std::string description(ProtectionMode mode) {
    if (mode == ProtectionMode::observation)
        return Localized::string("Surveillance passive. Aucun blocage actif, journalisation uniquement.");
    return Localized::string(
        "Dans les zones au niveau Bloquer, les outils IA en ligne de commande sont refusés, sauf ssh et ce que "
        "vous autorisez. Le reste de l'ordinateur n'est pas concerné.");
}

// `asks` has no effect in observation, where nothing is blocked and so there is nothing to ask
// about.
std::string description(ProtectionMode mode, bool asks) {
    if (mode == ProtectionMode::observation || !asks) return description(mode);
    return Localized::string(
        "Dans les zones au niveau Bloquer, Quorrin vous demande avant de laisser entrer un outil IA en ligne de "
        "commande, sauf ssh et ce que vous autorisez. Le reste de l'ordinateur n'est pas concerné.");
}

}  // namespace quorrin
