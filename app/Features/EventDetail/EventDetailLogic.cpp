/*
 * Decides what is said about an event and its alert, and which rule or action to propose, without
 * touching any widget. The functions work from their arguments; the only thing kept between calls
 * is the constant table in questionEnd(). contextDescription() branches on the event's kind and,
 * for sensitive accesses, on its recorded facts, borrowing phrases from questionEnd().
 * linkedAlert() finds the alert that belongs to an event, in the optional form that the severity
 * note and the two ignore functions accept, empty included.
 */
#include "app/Features/EventDetail/EventDetailLogic.hpp"

#include <array>

#include "Shared/Core/TextServices.hpp"
#include "Shared/Core/ZonePathRules.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Base/Localized.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"

namespace quorrin {

std::string_view icon(DetailTab tab) {
    // A choice between two: whatever is not the details tab gets the wand symbol.
    return tab == DetailTab::details ? "doc.text.magnifyingglass" : "wand.and.stars";
}

// The first field of each fact stays an untranslated key, while the value is already text ready to
// show. The rows have a fixed order, and there are three or, with details, four of them.
std::vector<EventDetailLogic::Fact> EventDetailLogic::facts(const ActivityEvent& event) {
    std::vector<Fact> out;
    out.push_back({"Type", Localized::string(event.typeKey()), false});
    out.push_back({"Horodatage", DetailDateText::dateTime(event.timestamp), true});
    // An unattributed event says "Inconnue" and its display name is not used, so no application is
    // presented as the cause.
    out.push_back({"Application à l'origine",
                   isUnattributed(event) ? Localized::string("Inconnue") : event.appDisplayName(), true});
    if (event.details) out.push_back({"Informations", *event.details, true});
    return out;
}

// Every case ends in a return, so none falls into the next. Inside a case the first matching test
// wins, which makes the order of the tests part of the meaning.
std::string EventDetailLogic::contextDescription(const ActivityEvent& event) {
    using K = ActivityEvent::Kind;
    switch (event.kind) {
        case K::fileRead:
            return Localized::string(
                "L'application a lu le contenu du fichier indiqué. Si la cible est dans une zone sensible, vérifiez "
                "si l'usage est légitime.");
        case K::fileWrite:
            // The script test looks at the target path alone, so the warning is the same whether
            // the script was created, changed or deleted.
            if (ZonePathRules::isScript(event.target))
                return Localized::string(
                    "Un fichier exécutable (script) a été créé, modifié ou supprimé. Méfiez-vous des scripts (.py, "
                    ".sh, .js) générés par une IA.");
            return Localized::string(
                "Un fichier a été créé, modifié, renommé ou supprimé dans une zone surveillée. Si vous n'êtes pas à "
                "l'origine de ce changement, vérifiez de quel fichier il s'agit.");
        case K::processExec:
            // The daemon records the start and the end of a known AI app as a process event
            // whose facts (or, journaled before, whose details) say so; that is no command the
            // app ran.
            if (event.facts ? event.facts->action == ActivityFacts::Action::launch
                            : event.details && event.details->starts_with("Lancement de "))
                return Localized::string(
                    "Quorrin a vu cette application IA démarrer. Un lancement n'est pas une commande qu'elle a "
                    "exécutée : il marque le début de son activité sur ce poste.");
            // When facts exist they decide alone, and `details` is read only in their absence: a
            // record whose facts name another action is not taken for a stop even if its details
            // begin with "Arrêt de ". The prefix is compared exactly, as French text and not
            // through Localized, so rewording it would stop older records from being recognised.
            if (event.facts ? event.facts->action == ActivityFacts::Action::exit
                            : event.details && event.details->starts_with("Arrêt de "))
                return Localized::string(
                    "Quorrin a vu cette application IA s'arrêter. Ce n'est pas une commande qu'elle a exécutée : "
                    "il marque la fin de son activité sur ce poste.");
            // Whatever is neither a start nor a stop counts as a command, including an event with
            // neither facts nor details.
            return Localized::string(
                "L'application a exécuté une commande système. C'est le type d'événement le plus sensible pour les "
                "IA capables d'exécuter du code.");
        case K::networkOut:
            return Localized::string(
                "L'application a établi une connexion sortante. Un volume élevé peut indiquer une exfiltration de "
                "données.");
        // Recorded outcomes are examined first, then the general blocked test, and the origin
        // last. The final texts say that nothing was blocked, so they may be reached only once the
        // earlier tests have ruled a refusal out.
        case K::sensitiveAccess: {
            // The one operation the record's facts name, when they name exactly one.
            std::optional<ActivityFacts::Operation> only;
            // With no operation or several, `only` stays empty, and an empty optional compares
            // unequal to each operation, which leads to the general wording. This is stricter than
            // refusalText(), which uses has(): a record of a removal and a rename reads as a
            // removal there and gets the general sentence here.
            if (event.facts && event.facts->operations.size() == 1) only = event.facts->operations.front();
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::undone) {
                // The record names what was undone: say that, not every change it might be.
                if (only == ActivityFacts::Operation::remove)
                    return Localized::string(
                        "Un outil IA a supprimé un fichier d'une zone protégée. Le système ne permet pas de l'en "
                        "empêcher d'avance : Quorrin a refusé cette suppression et l'a défaite, le fichier est de "
                        "nouveau en place.");
                if (only == ActivityFacts::Operation::rename)
                    return Localized::string(
                        "Un outil IA a renommé un fichier d'une zone protégée. Le système ne permet pas de l'en "
                        "empêcher d'avance : Quorrin a refusé ce renommage et l'a défait, le fichier a repris son "
                        "nom.");
                // Takes creations and records with no single operation, for which the sentence
                // lists the possibilities.
                return Localized::string(
                    "Un outil IA a supprimé, renommé ou créé un fichier d'une zone protégée. Le système ne permet pas "
                    "de l'en empêcher d'avance : Quorrin a refusé ce changement et l'a défait, le fichier est de nouveau "
                    "tel qu'il était.");
            }
            // Refused once done, and nothing could put it back: said so, never as undone.
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::notUndone) {
                // Only a removal is singled out; a rename that could not be undone shares the
                // general sentence below.
                if (only == ActivityFacts::Operation::remove)
                    return Localized::string(
                        "Un outil IA a supprimé un fichier d'une zone protégée. Le système ne permet pas de l'en "
                        "empêcher d'avance : Quorrin a refusé cette suppression mais n'a pas pu la défaire (par exemple "
                        "un fichier créé puis supprimé aussitôt, dont rien n'était gardé, ou un dossier), le fichier "
                        "n'est pas remis en place.");
                return Localized::string(
                    "Un outil IA a supprimé, renommé ou créé un fichier d'une zone protégée. Le système ne permet pa"
                    "s de l'en empêcher d'avance : Quorrin a refusé ce changement mais n'a pas pu le défaire, il reste tel que l'outil l'a laissé.");
            }
            // What the user let through, and the answer that did.
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::allowed)
                return Localized::format("%@ a accédé à un fichier d'une zone protégée avec votre accord : %@.",
                                         {event.appDisplayName(), questionEnd(*event.facts).value_or(
                                                                      Localized::string("votre réponse"))});
            // A refusal that a question ended in says how it ended.
            if (event.facts && event.facts->refused())
                if (auto end = questionEnd(*event.facts))
                    return Localized::format("Un outil IA a voulu accéder à un fichier d'une zone protégée, et %@ : "
                                             "l'accès a été refusé, le fichier n'a été ni lu ni changé.",
                                             {*end});
            // Catches the unanswered records that the previous test did not word, either because
            // refused() was false or because questionEnd() had no phrase for the reason.
            if (event.facts && event.facts->outcome == ActivityFacts::Outcome::unanswered)
                return Localized::string(
                    "Un outil IA a voulu accéder à un fichier d'une zone protégée. Personne n'a répondu à la question "
                    "à temps : l'accès a été refusé, le fichier n'a été ni lu ni changé.");
            // Must stay ahead of the origin test: in the other order, a blocked access by a named
            // application would be described as not blocked.
            if (event.isBlockedAccess())
                return Localized::string(
                    "Un outil IA a voulu lire ou modifier un fichier d'une zone au niveau Bloquer. Le mode Protection "
                    "l'en a empêché : le fichier n'a été ni lu ni changé.");
            // A change with an origin named is that tool's, let through (by the zone's level or an
            // answer); only a change of no known origin is nobody's to block.
            if (!isUnattributed(event)) {
                // Taken once, since each sentence of this branch names the application.
                const std::string app = event.appDisplayName();
                // Modify and write are worded alike, as a modification.
                if (only == ActivityFacts::Operation::modify || only == ActivityFacts::Operation::write)
                    return Localized::format("Un fichier d'une zone marquée comme sensible a été modifié par %@. Cet "
                                             "accès n'a pas été bloqué.",
                                             {app});
                if (only == ActivityFacts::Operation::remove)
                    return Localized::format("Un fichier d'une zone marquée comme sensible a été supprimé par %@. Cet "
                                             "accès n'a pas été bloqué.",
                                             {app});
                if (only == ActivityFacts::Operation::rename)
                    return Localized::format("Un fichier d'une zone marquée comme sensible a été renommé par %@. Cet "
                                             "accès n'a pas été bloqué.",
                                             {app});
                if (only == ActivityFacts::Operation::create)
                    return Localized::format("Un fichier a été créé par %@ dans une zone marquée comme sensible. Cet "
                                             "accès n'a pas été bloqué.",
                                             {app});
                // Without facts, or with several operations, the sentence lists the possible
                // changes instead of naming one.
                return Localized::format("Un fichier d'une zone marquée comme sensible a été créé, modifié, renommé ou "
                                         "supprimé par %@. Cet accès n'a pas été bloqué.",
                                         {app});
            }
            return Localized::string(
                "Un fichier d'une zone marquée comme sensible a été créé, modifié, renommé ou supprimé. Quorrin ne "
                "sait pas quelle application en est à l'origine, et ne bloque rien.");
        }
        case K::mcpCall:
            return Localized::string(
                "Appel à un serveur MCP. Les serveurs non vérifiés présentent un risque accru — auditez leurs "
                "permissions.");
        case K::promptInjection:
            return Localized::string(
                "Une instruction cachée a été détectée dans le contenu chargé par un agent IA. Il s'agit du vecteur "
                "d'attaque le plus courant contre les assistants IA modernes.");
    }
    // Reached only if `kind` holds a value that none of the cases lists.
    return {};
}

// Translates the reason code of a record into words, or returns nothing so that the caller picks
// its own fallback: contextDescription() puts "votre réponse" for an allowed access, and
// refusalText() goes on to its more general sentences.
std::optional<std::string> EventDetailLogic::questionEnd(const ActivityFacts& facts) {
    if (!facts.reason) return std::nullopt;
    // The codes are matched exactly, so they must stay identical to those in the records. The
    // phrases are fragments without capital or full stop, because callers insert them after a
    // colon or after "et". The size must equal the number of rows: an extra row does not compile,
    // while a size left too large would add an entry with a null text.
    static const std::array<std::pair<std::string_view, const char*>, 13> ends{{
        {"answered-once", "votre réponse « Autoriser une fois »"},
        {"answered-hour", "votre réponse « Pendant 1 heure »"},
        {"answered-always", "votre réponse « Toujours »"},
        {"already-answered", "une réponse que vous veniez de donner"},
        {"tool-exception", "une permission que vous avez accordée, que les Réglages permettent de retirer"},
        {"user-refused", "vous avez refusé"},
        {"no-answer-in-time", "personne n'a répondu à temps"},
        {"answered-too-late", "votre réponse est arrivée après la fin de la question"},
        {"app-closed", "Quorrin a été fermé avant votre réponse"},
        {"app-gone", "l'app ne répondait plus à la question"},
        {"earlier-instance", "Quorrin a redémarré avant votre réponse"},
        {"stopping", "la Protection s'est arrêtée avant votre réponse"},
        {"nobody-to-ask", "Quorrin n'était pas ouvert pour vous le demander"},
    }};
    // The phrase is localised when it matches, not when the static table is built, so the table
    // keeps the source strings.
    for (const auto& [reason, words] : ends)
        if (*facts.reason == reason) return Localized::string(words);
    // An unlisted code is treated like a missing reason, so the raw code does not reach the user.
    return std::nullopt;
}

std::optional<std::string> EventDetailLogic::alertSeverityNote(const ActivityEvent& event,
                                                               const std::optional<SecurityAlert>& alert) {
    // The badge shows the alert's severity, the one every screen shows for this event; the
    // note says where it comes from, without naming a second one.
    if (!alert || alert->severity == event.severity) return std::nullopt;
    // Both conditions are needed: an alert on a known-hosts file with a severity other than
    // information gets the general explanation below, which mentions the rules that can raise it.
    if (alert->severity == DSStatusKind::info && ZonePathRules::isKnownHostsFile(event.target))
        return Localized::string("Gravité de son alerte : la liste des serveurs SSH connus change à chaque première "
                                 "connexion à un hôte, son alerte est une information.");
    return Localized::string("Gravité de son alerte : elle vient du type de changement et des règles actives qui "
                             "couvrent ce chemin (une règle de priorité critique la relève).");
}

// Proposes a name and a trigger for a new rule. Process, network, MCP and prompt-injection events
// give a trigger for the whole kind, without using the target; the file kinds give one tied to a
// folder.
AddRulePrefill EventDetailLogic::rulePrefill(const ActivityEvent& event) {
    using K = ActivityEvent::Kind;
    switch (event.kind) {
        case K::processExec:
            return {Localized::string("Surveiller les exécutions de processus"), RuleTrigger::processExecution()};
        case K::networkOut:
            return {Localized::string("Surveiller les connexions sortantes"), RuleTrigger::networkConnection()};
        case K::mcpCall:
            return {Localized::string("Surveiller les appels MCP"), RuleTrigger::mcpCall()};
        case K::promptInjection:
            return {Localized::string("Surveiller les injections de prompt"), RuleTrigger::promptInjection()};
        // These three kinds leave the switch to share the path rule built after it.
        case K::fileRead:
        case K::fileWrite:
        case K::sensitiveAccess:
            break;
    }
    const std::string folder = TextServices::deletingLastPathComponent(event.target);
    return {Localized::format("Surveiller %@", {folder}), RuleTrigger::pathAccess(folder + "/*")};
}

std::optional<SecurityAlert> EventDetailLogic::linkedAlert(const ActivityEvent& event,
                                                           const std::vector<SecurityAlert>& alerts) {
    // The identifier is computed from the event, so the link needs no reference stored in either
    // record. It has to come from the same function that gave the alert its identifier, or nothing
    // would match.
    const UUID id = EventAlertEngine::alertID(event);
    // The first match is returned as a copy, so later changes to the list do not show in it.
    for (const auto& alert : alerts)
        if (alert.id == id) return alert;
    return std::nullopt;
}

// Without an alert the title is still "Ignorer", so the title alone does not tell whether the
// action is available; canIgnore() does.
std::string EventDetailLogic::ignoreTitle(const std::optional<SecurityAlert>& alert) {
    return Localized::string(alert && alert->status == SecurityAlert::Status::ignored ? "Alerte ignorée" : "Ignorer");
}

bool EventDetailLogic::canIgnore(const std::optional<SecurityAlert>& alert) {
    // The presence test comes first and guards the dereference. An event without an alert has
    // nothing to ignore, and an alert already ignored cannot be ignored again; other statuses
    // allow it.
    return alert && alert->status != SecurityAlert::Status::ignored;
}

}  // namespace quorrin
