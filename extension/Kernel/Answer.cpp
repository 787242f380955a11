/*
 * Turns the reason for an answer into the answer itself, through one constant table with a row per
 * reason. Answer::of takes the reason and the facts of the event, looks up the row with infoOf and
 * lets the row's action decide between allowing and refusing. The same rows supply the stable
 * names, the log texts and the way answers are logged, and answerReasonFrom reads them backwards,
 * from name to reason. The table is indexed by the reason's numeric value, so its order is checked
 * at compile time. Nothing here changes at run time, so no lock is needed.
 */
#include "extension/Kernel/Answer.hpp"

#include <array>

namespace quorrin::es {
namespace {

using R = AnswerReason;
using A = AnswerAction;
constexpr auto line = AnswerLogging::line;
constexpr auto counted = AnswerLogging::counted;

// In the enumeration's order (checked below).
constexpr std::array<AnswerReasonInfo, answerReasonCount> kReasons{{
    {R::ownProcess, "own-process", A::allow, A::allow, counted, "accès de ce programme"},
    {R::notSubscribed, "not-subscribed", A::allow, A::allow, counted, "accès non suivi"},
    {R::notProtected, "not-protected", A::allow, A::allow, counted, "hors des dossiers protégés"},
    {R::outsideEveryRun, "outside-every-run", A::allow, A::allow, counted, "processus hors des outils IA"},
    {R::sameAnswer, "same-answer", A::given, A::given, counted, "réponse déjà donnée à cet accès"},
    {R::stopping, "stopping", A::unjudged, A::unjudged, counted, "arrêt de la source"},
    {R::earlierInstance, "earlier-instance", A::refuse, A::allow, counted, "laissé sans réponse par l'instance précédente"},
    {R::unknownEvent, "unknown-event", A::unjudged, A::unjudged, counted, "événement illisible"},
    {R::execution, "execution", A::refuse, A::allow, counted, "exécution d'un programme"},
    {R::toolCode, "tool-code", A::allow, A::allow, counted, "ouverture du code installé d'un outil IA"},
    {R::deadline, "deadline", A::unjudged, A::unjudged, line, "délai dépassé"},
    {R::overflow, "overflow", A::unjudged, A::unjudged, line, "trop d'accès en attente de jugement"},
    {R::internalError, "internal-error", A::unjudged, A::unjudged, line, "erreur interne"},
    {R::unanswered, "unanswered", A::unjudged, A::unjudged, line, "laissé sans réponse"},
    {R::noTarget, "no-target", A::unjudged, A::unjudged, line, "accès sans cible"},
    {R::notConcerned, "not-concerned", A::allow, A::allow, counted, "hors des règles ou hors des outils IA"},
    {R::rulesExpired, "rules-expired", A::allow, A::allow, counted, "règles expirées"},
    {R::trustedProgram, "trusted-program", A::allow, A::allow, line, "programme de confiance, en lecture"},
    {R::toolException, "tool-exception", A::allow, A::allow, line, "exception accordée à l'outil"},
    {R::toolProcess, "tool-process", A::refuse, A::refuse, line, "processus d'un outil IA"},
    {R::unknownLineage, "unknown-lineage", A::refuse, A::refuse, line, "lignée du processus inconnue"},
    {R::refusedByRules, "refused-by-rules", A::refuse, A::refuse, line, "refusé"},
    {R::askMode, "ask-mode", A::ask, A::ask, line, "mode Demander"},
    {R::settingsHidden, "settings-hidden", A::refuse, A::refuse, line, "montage sur les réglages de Protection"},
    {R::settingsGuard, "settings-guard", A::allow, A::allow, counted, "réglages de Protection, remis par leur garde"},
    {R::answeredOnce, "answered-once", A::allow, A::allow, line, "réponse « once »"},
    {R::answeredHour, "answered-hour", A::allow, A::allow, line, "réponse « hour »"},
    {R::answeredAlways, "answered-always", A::allow, A::allow, line, "réponse « always »"},
    {R::alreadyAnswered, "already-answered", A::allow, A::allow, line, "réponse déjà donnée"},
    {R::userRefused, "user-refused", A::refuse, A::refuse, line, "refusé par l'utilisateur"},
    {R::noAnswerInTime, "no-answer-in-time", A::refuse, A::refuse, line, "pas de réponse à temps"},
    {R::nobodyToAsk, "nobody-to-ask", A::refuse, A::refuse, line, "personne pour répondre"},
    {R::tooShort, "too-short", A::refuse, A::refuse, line, "délai du système trop court"},
    {R::tooManyWaiting, "too-many-waiting", A::refuse, A::refuse, line, "trop d'accès en attente"},
    {R::askStopped, "ask-stopped", A::refuse, A::refuse, line, "mode Demander arrêté"},
    {R::observerGone, "observer-gone", A::refuse, A::refuse, line, "service d'observation déconnecté"},
    {R::answeredTooLate, "answered-too-late", A::refuse, A::refuse, line, "autorisé trop tard"},
    {R::appClosed, "app-closed", A::refuse, A::refuse, line, "Quorrin fermé"},
    {R::appGone, "app-gone", A::refuse, A::refuse, line, "l'app ne répond plus"},
}};

// Row i must hold the reason whose value is i, since infoOf indexes the table without searching. A
// row left out is caught too: the array's size is fixed, so the last element is then
// value-initialised with reason 0, which differs from its index. The size comes from appGone, so a
// reason declared after appGone would not be counted here, and infoOf would answer it with the
// internalError row.
constexpr bool inOrder() {
    for (std::size_t i = 0; i < kReasons.size(); ++i)
        if (static_cast<std::size_t>(kReasons[i].reason) != i) return false;
    return true;
}
static_assert(inOrder(), "one row per reason, in the enumeration's order");

}  // namespace

const AnswerReasonInfo& infoOf(AnswerReason reason) {
    const auto i = static_cast<std::size_t>(reason);
    // A value beyond the table, from a bad cast for instance, gets the internalError row instead
    // of a read past the end. The reference points into the constant table and stays valid for the
    // whole program.
    return kReasons[i < kReasons.size() ? i : static_cast<std::size_t>(R::internalError)];
}

Answer Answer::of(AnswerReason why, AnswerFacts facts) {
    // The event picks the column: earlierInstance refuses an access but allows an execution. The
    // answer keeps the reason it was given, whichever branch is taken.
    switch (infoOf(why).actionFor(facts.event)) {
        case AnswerAction::allow: return Answer(true, why);
        // With default facts this refuses, so a caller that does not know whether the process is
        // outside every run gets a refusal.
        case AnswerAction::unjudged: return Answer(facts.outsideEveryRun, why);
        case AnswerAction::given: return Answer(facts.allowedBefore, why);
        case AnswerAction::refuse:
        case AnswerAction::ask: break;
    }
    // Refusals and questions end here, as would an action without a case of its own: whatever is
    // not expressly allowed is refused.
    return Answer(false, why);
}

// The inverse of rawValue: a linear search that compares the whole name, case included. An unknown
// name gives nothing rather than a default reason.
std::optional<AnswerReason> answerReasonFrom(std::string_view name) {
    for (const auto& info : kReasons)
        if (name == info.name) return info.reason;
    return std::nullopt;
}

}  // namespace quorrin::es
