#include "Shared/App/ActivityFactsText.hpp"

#include <array>

#include "Shared/App/TextTemplate.hpp"

namespace quorrin {

namespace {

using Action = ActivityFacts::Action;
using Operation = ActivityFacts::Operation;
using Outcome = ActivityFacts::Outcome;

// A refusal's sentence and title, by its outcome and its operation (none: any other).
struct Refusal {
    Outcome outcome;
    std::optional<Operation> operation;
    std::string_view sentence;  // %1$@ the program, %2$@ the path
    std::string_view title;
};
constexpr std::array<Refusal, 17> refusals{{
    {Outcome::undone, Operation::remove, "Suppression refusée, fichier remis en place : %1$@ → %2$@",
     "Suppression refusée, fichier remis en place"},
    {Outcome::undone, Operation::rename, "Renommage refusé, fichier remis en place : %1$@ → %2$@",
     "Renommage refusé, fichier remis en place"},
    {Outcome::undone, Operation::create, "Création refusée, fichier retiré : %1$@ → %2$@",
     "Création refusée, fichier retiré"},
    {Outcome::undone, std::nullopt, "Changement refusé et défait : %1$@ → %2$@", "Changement refusé et défait"},
    // Refused once done, and nothing could put it back (a file removed before Quorrin kept
    // anything of it): said so, never as undone.
    {Outcome::notUndone, Operation::remove, "Suppression refusée mais non défaite : %1$@ → %2$@",
     "Suppression refusée, non défaite"},
    {Outcome::notUndone, Operation::rename, "Renommage refusé mais non défait : %1$@ → %2$@",
     "Renommage refusé, non défait"},
    {Outcome::notUndone, Operation::create, "Création refusée mais non défaite : %1$@ → %2$@",
     "Création refusée, non défaite"},
    {Outcome::notUndone, std::nullopt, "Changement refusé mais non défait : %1$@ → %2$@", "Changement refusé, non défait"},
    {Outcome::unanswered, Operation::read, "Lecture refusée faute de réponse à temps : %1$@ → %2$@",
     "Refusé faute de réponse à temps"},
    {Outcome::unanswered, std::nullopt, "Accès refusé faute de réponse à temps : %1$@ → %2$@",
     "Refusé faute de réponse à temps"},
    {Outcome::refused, Operation::read, "Lecture refusée (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    {Outcome::refused, Operation::write, "Écriture refusée (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    {Outcome::refused, Operation::create, "Création refusée (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    {Outcome::refused, Operation::remove, "Suppression refusée (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    {Outcome::refused, Operation::rename, "Renommage refusé (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    {Outcome::refused, std::nullopt, "Accès bloqué (mode Protection) : %1$@ → %2$@",
     "Accès bloqué dans une zone sensible"},
    // An access told without a refusal (none is written so): the plain sentence.
    {Outcome::done, std::nullopt, "Accès bloqué (mode Protection) : %1$@ → %2$@", "Accès bloqué dans une zone sensible"},
}};

// An access that ended by the user's answer, a permission, or an answer that could not be
// given: its sentence (%1$@ the operation, %2$@ the program, %3$@ the path) and title, by the
// root program's reason. A change put back is told by its undoing instead.
struct Answered {
    Outcome outcome;  // allowed, or refused in either way (refused, unanswered)
    std::string_view reason;
    std::string_view sentence;
    std::string_view title;
};
constexpr std::array<Answered, 13> answered{{
    {Outcome::allowed, "answered-once", "%1$@ autorisée par vous (une fois) : %2$@ → %3$@",
     "Autorisé par vous (une fois)"},
    {Outcome::allowed, "answered-hour", "%1$@ autorisée par vous (pendant 1 heure) : %2$@ → %3$@",
     "Autorisé par vous (pendant 1 heure)"},
    {Outcome::allowed, "answered-always", "%1$@ autorisée par vous (toujours) : %2$@ → %3$@",
     "Autorisé par vous (toujours)"},
    {Outcome::allowed, "already-answered", "%1$@ autorisée par votre réponse : %2$@ → %3$@",
     "Autorisé par votre réponse"},
    {Outcome::allowed, "tool-exception", "%1$@ autorisée par votre permission : %2$@ → %3$@",
     "Autorisé par votre permission"},
    {Outcome::allowed, "", "%1$@ autorisée : %2$@ → %3$@", "Autorisé"},
    {Outcome::refused, "user-refused", "%1$@ refusée par vous : %2$@ → %3$@", "Refusé par vous"},
    {Outcome::refused, "app-closed", "%1$@ refusée (Quorrin fermé avant votre réponse) : %2$@ → %3$@",
     "Refusé : Quorrin a été fermé"},
    {Outcome::unanswered, "answered-too-late", "%1$@ refusée (votre réponse est arrivée trop tard) : %2$@ → %3$@",
     "Refusé : réponse arrivée trop tard"},
    {Outcome::unanswered, "earlier-instance",
     "%1$@ refusée (Quorrin a redémarré avant votre réponse) : %2$@ → %3$@", "Refusé : Quorrin a redémarré avant votre réponse"},
    {Outcome::unanswered, "stopping",
     "%1$@ refusée (Protection arrêtée avant votre réponse) : %2$@ → %3$@", "Refusé : Protection arrêtée avant votre réponse"},
    {Outcome::unanswered, "app-gone", "%1$@ refusée (l'app ne répondait plus) : %2$@ → %3$@",
     "Refusé : l'app ne répondait plus"},
    {Outcome::unanswered, "nobody-to-ask", "%1$@ refusée (Quorrin n'était pas ouvert pour vous demander) : %2$@ → %3$@",
     "Refusé : Quorrin n'était pas ouvert"},
}};

// The row of an allowed access (always one), or of a refusal whose reason has one.
const Answered* answeredOf(const ActivityFacts& facts) {
    if (facts.action != Action::access) return nullptr;
    if (facts.outcome == Outcome::allowed) {
        for (const auto& row : answered)
            if (row.outcome == Outcome::allowed && facts.reason && row.reason == *facts.reason) return &row;
        for (const auto& row : answered)
            if (row.outcome == Outcome::allowed && row.reason.empty()) return &row;
    }
    if (!facts.reason || (facts.outcome != Outcome::refused && facts.outcome != Outcome::unanswered)) return nullptr;
    for (const auto& row : answered)
        if (row.outcome != Outcome::allowed && row.reason == *facts.reason) return &row;
    return nullptr;
}

// The operation as the subject of those sentences (a feminine noun in French).
constexpr std::array<std::pair<Operation, std::string_view>, 6> subjectWords{{
    {Operation::read, "Lecture"},
    {Operation::write, "Écriture"},
    {Operation::modify, "Écriture"},
    {Operation::create, "Création"},
    {Operation::remove, "Suppression"},
    {Operation::rename, "Modification du nom"},
}};
constexpr std::string_view anyOperation = "Opération";

std::string_view subjectOf(const ActivityFacts& facts) {
    if (facts.operations.empty()) return anyOperation;
    for (const auto& [o, word] : subjectWords)
        if (o == facts.operations.front()) return word;
    return anyOperation;
}

const Refusal& refusalOf(const ActivityFacts& facts) {
    const std::optional<Operation> operation =
        facts.operations.empty() ? std::nullopt : std::optional<Operation>(facts.operations.front());
    // The outcome's row for the operation, else its row for any operation; a refusal always
    // has one.
    const Refusal* any = &refusals.back();
    for (const auto& row : refusals) {
        if (row.outcome != facts.outcome) continue;
        if (row.operation && row.operation == operation) return row;
        if (!row.operation) {
            any = &row;
            break;
        }
    }
    return *any;
}

constexpr std::array<std::pair<Operation, std::string_view>, 6> changeWords{{
    {Operation::create, "Création"},
    {Operation::modify, "Modification"},
    {Operation::write, "Modification"},
    {Operation::remove, "Suppression"},
    {Operation::rename, "Renommage"},
    {Operation::read, "Lecture"},
}};

std::string_view wordOf(Operation operation) {
    for (const auto& [o, word] : changeWords)
        if (o == operation) return word;
    return "Modification";
}

std::string fill(const TextLookup& translate, std::string_view key, const std::vector<std::string>& values) {
    return TextTemplate::fill(translate(std::string(key)), values);
}

}  // namespace

std::string ActivityFactsText::details(const ActivityFacts& facts, const std::string& appName,
                                       const std::string& target, const TextLookup& translate) {
    const std::string zone = facts.zone ? translate(*facts.zone) : std::string();
    switch (facts.action) {
        case Action::launch:
            return fill(translate, "Lancement de %@", {appName});
        case Action::exit:
            return fill(translate, "Arrêt de %@", {appName});
        case Action::access:
            if (const Answered* row = answeredOf(facts))
                return fill(translate, row->sentence, {translate(std::string(subjectOf(facts))), appName, target});
            return fill(translate, refusalOf(facts).sentence, {appName, target});
        case Action::change: {
            std::string words;
            for (auto operation : facts.operations) {
                if (!words.empty()) words += " / ";
                if (operation == Operation::rename && facts.other)
                    words += fill(translate, "Renommage de %@", {*facts.other});
                else
                    words += translate(std::string(wordOf(operation)));
            }
            if (words.empty()) words = translate("Modification");
            return fill(translate, "%1$@ dans %2$@", {words, zone});
        }
        case Action::grouped:
            return fill(translate, "%1$lld autres changements regroupés dans %2$@",
                        {std::to_string(facts.count.value_or(0)), zone});
        case Action::folder:
            return fill(translate, "Dossier %@ signalé par le système, sans fichier précis", {zone});
        case Action::link:
            return fill(translate, "Lien vers %1$@ : %2$@ → %3$@", {target, appName, facts.other.value_or("")});
    }
    return {};
}

std::optional<std::string_view> ActivityFactsText::titleKey(const ActivityFacts& facts) {
    if (facts.action != Action::access) return std::nullopt;
    if (const Answered* row = answeredOf(facts)) return row->title;
    return refusalOf(facts).title;
}

std::optional<std::string_view> ActivityFactsText::typeKey(const ActivityFacts& facts) {
    if (facts.action != Action::change || facts.operations.empty()) return std::nullopt;
    // As the sentence opens: a removal or a rename that made nothing first.
    if (facts.operations.front() == Operation::remove) return "Suppression de fichier";
    if (facts.operations.front() == Operation::rename) return "Renommage de fichier";
    return std::nullopt;
}

std::vector<std::string_view> ActivityFactsText::keys() {
    std::vector<std::string_view> out{"Lancement de %@",
                                      "Arrêt de %@",
                                      "Renommage de %@",
                                      "%1$@ dans %2$@",
                                      "%1$lld autres changements regroupés dans %2$@",
                                      "Dossier %@ signalé par le système, sans fichier précis",
                                      "Lien vers %1$@ : %2$@ → %3$@",
                                      "Suppression de fichier",
                                      "Renommage de fichier"};
    for (const auto& row : refusals) {
        out.push_back(row.sentence);
        out.push_back(row.title);
    }
    for (const auto& [_, word] : changeWords) out.push_back(word);
    for (const auto& row : answered) {
        out.push_back(row.sentence);
        out.push_back(row.title);
    }
    for (const auto& [_, word] : subjectWords) out.push_back(word);
    out.push_back(anyOperation);
    return out;
}

}  // namespace quorrin
