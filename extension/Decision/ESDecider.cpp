/*
 * Turns a verdict on the concerned users' rules into one decision with its reason, user and zone.
 * The header's decide stops at the first refusal and passes the result to conclude, while unjudged
 * works from the lineage alone. The outcome is derived from the reason, not the verdict, so both
 * must be set to agree.
 */
#include "extension/Decision/ESDecider.hpp"

namespace quorrin {

const char* rawValue(ESOutcome outcome) {
    switch (outcome) {
        case ESOutcome::allow: return "allow";
        case ESOutcome::deny: return "deny";
        case ESOutcome::ask: return "ask";
    }
    return "deny";
}

ESOutcome ESDecision::outcome() const {
    // Tested first because allows() only separates allowed from refused and cannot express a
    // question.
    if (es::infoOf(reason).action == es::AnswerAction::ask) return ESOutcome::ask;
    return allows() ? ESOutcome::allow : ESOutcome::deny;
}

namespace {

using es::AnswerReason;

AnswerReason allowedBecause(ESProtectionVerdict verdict) {
    switch (verdict) {
        case ESProtectionVerdict::outside: return AnswerReason::notProtected;
        case ESProtectionVerdict::expired: return AnswerReason::rulesExpired;
        case ESProtectionVerdict::noTool: return AnswerReason::outsideEveryRun;
        case ESProtectionVerdict::trusted: return AnswerReason::trustedProgram;
        case ESProtectionVerdict::exception: return AnswerReason::toolException;
        // Leaves the switch for the refusal reason below, so a refused verdict that reaches here
        // without a deciding user still isn't allowed.
        case ESProtectionVerdict::refused: break;
    }
    return AnswerReason::refusedByRules;
}

}  // namespace

es::AnswerReason ESDecider::refusalReason(const ESProcessFacts& facts) {
    if (!facts.lineageKnown) return AnswerReason::unknownLineage;
    return AnswerReason::toolProcess;
}

ESDecision ESDecider::conclude(const Access& access, const Concerned& concerned, ESProtectionVerdict verdict,
                               const std::pair<std::uint32_t, Rules>* deciding, const ESProcessFacts* facts) {
    // Here deciding may be the user whose exception let the access through, so a non-null pointer
    // alone does not mean a refusal.
    if (!refuses(verdict) || !deciding) {
        // A permission's allow names the user who gave it, as a refusal names whose rules refused.
        const bool granted = verdict == ESProtectionVerdict::exception && deciding;
        return ESDecision{verdict, granted ? std::optional<std::uint32_t>(deciding->first) : std::nullopt, std::nullopt,
                          allowedBecause(verdict)};
    }
    // A question only for one user's rules, about a tool known by name, in one zone.
    if (concerned.size() == 1 && deciding->second->ask() && facts && facts->tool && facts->lineageKnown) {
        // Without an askable zone, control falls through to the plain refusal below.
        if (auto zone = deciding->second->askableZone(access.target, access.destination, access.writes))
            return ESDecision{verdict, deciding->first, std::move(zone), AnswerReason::askMode};
    }
    // Facts are null when no rule needed the process, which leaves only the general reason.
    return ESDecision{verdict, deciding->first, std::nullopt, facts ? refusalReason(*facts) : AnswerReason::refusedByRules};
}

ESDecision ESDecider::unjudged(const ESLineage& lineage) {
    // Both tests matter: an empty tool with an unknown lineage must not pass as outside every run.
    if (lineage.known && !lineage.tool)
        return ESDecision{ESProtectionVerdict::noTool, std::nullopt, std::nullopt, AnswerReason::outsideEveryRun};
    return ESDecision{ESProtectionVerdict::refused, std::nullopt, std::nullopt,
                      lineage.known ? AnswerReason::toolProcess : AnswerReason::unknownLineage};
}

}  // namespace quorrin
