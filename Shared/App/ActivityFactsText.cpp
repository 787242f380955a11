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
constexpr std::array<Refusal, 13> refusals{{
    {Outcome::undone, Operation::remove, "Suppression refusée, fichier remis en place : %1$@ → %2$@",
     "Suppression refusée, fichier remis en place"},
    {Outcome::undone, Operation::rename, "Renommage refusé, fichier remis en place : %1$@ → %2$@",
     "Renommage refusé, fichier remis en place"},
    {Outcome::undone, Operation::create, "Création refusée, fichier retiré : %1$@ → %2$@",
     "Création refusée, fichier retiré"},
    {Outcome::undone, std::nullopt, "Changement refusé et défait : %1$@ → %2$@", "Changement refusé et défait"},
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
    return out;
}

}  // namespace quorrin
