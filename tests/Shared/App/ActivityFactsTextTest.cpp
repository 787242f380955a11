#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Shared/App/ActivityFactsText.hpp"

namespace quorrin {
namespace {

using F = ActivityFacts;
const TextLookup frenchKeys = [](const std::string& key) { return key; };

// In French the words of the facts are the sentences the daemon used to journal, so that a
// journal of both forms reads alike; a refusal now says what was refused and how it ended.
TEST(ActivityFactsText, FrenchWordsByActionAndOutcome) {
    struct Case {
        F facts;
        const char* words;
        const char* title;  // nothing: the kind's own
    };
    const Case cases[] = {
        {{.action = F::Action::launch}, "Lancement de Claude Code", nullptr},
        {{.action = F::Action::exit}, "Arrêt de Claude Code", nullptr},
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::undone},
         "Suppression refusée, fichier remis en place : Claude Code → ~/S/doc.txt",
         "Suppression refusée, fichier remis en place"},
        {{.action = F::Action::access, .operations = {F::Operation::rename}, .outcome = F::Outcome::undone},
         "Renommage refusé, fichier remis en place : Claude Code → ~/S/doc.txt", "Renommage refusé, fichier remis en place"},
        {{.action = F::Action::access, .operations = {F::Operation::create}, .outcome = F::Outcome::undone},
         "Création refusée, fichier retiré : Claude Code → ~/S/doc.txt", "Création refusée, fichier retiré"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::undone},
         "Changement refusé et défait : Claude Code → ~/S/doc.txt", "Changement refusé et défait"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered},
         "Lecture refusée faute de réponse à temps : Claude Code → ~/S/doc.txt", "Refusé faute de réponse à temps"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::unanswered},
         "Accès refusé faute de réponse à temps : Claude Code → ~/S/doc.txt", "Refusé faute de réponse à temps"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::refused},
         "Lecture refusée (mode Protection) : Claude Code → ~/S/doc.txt", "Accès bloqué dans une zone sensible"},
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::refused},
         "Suppression refusée (mode Protection) : Claude Code → ~/S/doc.txt", "Accès bloqué dans une zone sensible"},
        // Told by a program that named no operation.
        {{.action = F::Action::access, .outcome = F::Outcome::refused},
         "Accès bloqué (mode Protection) : Claude Code → ~/S/doc.txt", "Accès bloqué dans une zone sensible"},
        {{.action = F::Action::change,
          .operations = {F::Operation::create, F::Operation::modify, F::Operation::rename},
          .zone = "SSH",
          .other = "config.tmp"},
         "Création / Modification / Renommage de config.tmp dans SSH", nullptr},
        {{.action = F::Action::change, .operations = {F::Operation::remove}, .zone = "Intérieur"},
         "Suppression dans Intérieur", nullptr},
        {{.action = F::Action::grouped, .zone = "Observé", .count = 7}, "7 autres changements regroupés dans Observé",
         nullptr},
        {{.action = F::Action::folder, .zone = "Travail"}, "Dossier Travail signalé par le système, sans fichier précis",
         nullptr},
        {{.action = F::Action::link, .other = "~/l"}, "Lien vers ~/S/doc.txt : Claude Code → ~/l", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(ActivityFactsText::details(c.facts, "Claude Code", "~/S/doc.txt", frenchKeys), c.words);
        const auto title = ActivityFactsText::titleKey(c.facts);
        EXPECT_EQ(title ? std::string(*title) : std::string(), c.title ? c.title : "");
    }
}

// Every key the words are made of is asked from the table (none is spelled outside it), and
// data stays data: names and paths are never looked up, the zone's name may be.
TEST(ActivityFactsText, WordsComeFromTheTableAndDataStaysData) {
    std::set<std::string> asked;
    const TextLookup english = [&](const std::string& key) {
        asked.insert(key);
        if (key == "Suppression refusée, fichier remis en place : %1$@ → %2$@") return std::string("Removal refused, file put back: %1$@ → %2$@");
        if (key == "%1$@ dans %2$@") return std::string("%1$@ in %2$@");
        if (key == "Création") return std::string("Creation");
        if (key == "Secrets") return std::string("Secret files");
        return key;
    };
    EXPECT_EQ(ActivityFactsText::details({.action = F::Action::access,
                                          .operations = {F::Operation::remove},
                                          .outcome = F::Outcome::undone},
                                         "Secrets", "~/Secrets/a", english),
              "Removal refused, file put back: Secrets → ~/Secrets/a");
    EXPECT_EQ(ActivityFactsText::details({.action = F::Action::change, .operations = {F::Operation::create}, .zone = "Secrets"},
                                         "Claude Code", "~/Secrets/a", english),
              "Creation in Secret files");
    const auto keys = ActivityFactsText::keys();
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const auto& key : asked)
        EXPECT_TRUE(known.contains(key) || key == "Secrets") << key;
}

}  // namespace
}  // namespace quorrin
