/*
 * Turns the verdict of the protection rules into the final answer to an access: allow, deny or
 * ask, with the French text that explains it. conclude() handles an access that the rules have
 * judged, and unjudged() one for which no verdict was reached, going by the process's lineage
 * alone. Nothing is stored between calls. The reasons are string literals passed on as views.
 */
#include "Shared/EndpointSecurity/ESDecider.hpp"

namespace quorrin {

const char* rawValue(ESOutcome outcome) {
    switch (outcome) {
        case ESOutcome::allow: return "allow";
        case ESOutcome::deny: return "deny";
        case ESOutcome::ask: return "ask";
    }
    // Reached only by a value outside the enumeration, which then reads as the strictest outcome.
    return "deny";
}

const char* rawValue(ESUnjudged why) {
    switch (why) {
        case ESUnjudged::deadline: return "deadline";
        case ESUnjudged::overflow: return "overflow";
        case ESUnjudged::internalError: return "internalError";
        case ESUnjudged::unanswered: return "unanswered";
    }
    return "internalError";
}

namespace {

std::string_view allowedBecause(ESProtectionVerdict verdict) {
    switch (verdict) {
        case ESProtectionVerdict::outside: return "hors des dossiers protégés";
        case ESProtectionVerdict::expired: return "règles expirées";
        case ESProtectionVerdict::own: return "programme de Quorrin";
        case ESProtectionVerdict::noTool: return "processus hors des outils IA";
        case ESProtectionVerdict::trusted: return "programme de confiance, en lecture";
        case ESProtectionVerdict::exception: return "exception accordée à l'outil";
        case ESProtectionVerdict::refused: break;
    }
    return "refusé";
}

}  // namespace

std::string_view ESDecider::refusalReason(const ESProcessFacts& facts) {
    if (!facts.lineageKnown) return "lignée du processus inconnue";
    return "processus d'un outil IA";
}

ESDecision ESDecider::conclude(const Access& access, const Concerned& concerned, ESProtectionVerdict verdict,
                               const std::pair<std::uint32_t, Rules>* deciding, const ESProcessFacts* facts) {
    // `deciding` pairs the user whose rules decided with those rules; its number goes into the
    // answer for both ask and deny.
    if (!refuses(verdict) || !deciding) {
        return ESDecision{ESOutcome::allow, verdict, std::nullopt, std::nullopt, allowedBecause(verdict)};
    }
    // A question only for one user's rules, about a tool known by name, in one zone.
    if (concerned.size() == 1 && deciding->second->ask() && facts && facts->tool && facts->lineageKnown) {
        // askableZone() gives nothing for a write that touches a guarded folder or a folder above
        // a zone, and nothing for a move between two zones. The access then falls through to the
        // plain refusal below, which names no zone.
        if (auto zone = deciding->second->askableZone(access.target, access.destination, access.writes))
            return ESDecision{ESOutcome::ask, verdict, deciding->first, std::move(zone), "mode Demander"};
    }
    // Without process facts there is no lineage to explain the refusal by, so the text stays
    // general.
    return ESDecision{ESOutcome::deny, verdict, deciding->first, std::nullopt,
                      facts ? refusalReason(*facts) : std::string_view("refusé")};
}

ESDecision ESDecider::unjudged(ESUnjudged, const ESLineage& lineage) {
    // The cause plays no part in the answer. A process known to run outside the AI tools goes on
    // working when judging fails; a tool's process, or one of unknown lineage, is refused. No user
    // is named, since no rules were consulted.
    if (lineage.known && !lineage.tool)
        return ESDecision{ESOutcome::allow, ESProtectionVerdict::noTool, std::nullopt, std::nullopt,
                          "processus hors des outils IA"};
    return ESDecision{ESOutcome::deny, ESProtectionVerdict::refused, std::nullopt, std::nullopt,
                      lineage.known ? "processus d'un outil IA" : "lignée du processus inconnue"};
}

}  // namespace quorrin
