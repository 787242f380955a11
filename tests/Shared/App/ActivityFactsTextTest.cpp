/*
 * Checks the French sentences and optional titles made from structured activity facts, and how
 * those sentences pass through a translation table. The first test feeds a table of facts to the
 * two text functions with a look-up that returns its key unchanged, so the expected strings are
 * the French templates with their values filled in. The second swaps in a partly English look-up
 * that records what it is asked for. It then compares the recorded keys with the published key
 * list, so a phrase used in those calls but missing from the list makes the test fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Shared/App/ActivityFactsText.hpp"

namespace quorrin {
namespace {

using F = ActivityFacts;
// Returning the key unchanged makes the French template its own translation, so the tables below
// can hold plain French. It also stands for a look-up that has no entry for a key.
const TextLookup frenchKeys = [](const std::string& key) { return key; };

// In French the words of the facts are the sentences the daemon used to journal, so that a
// journal of both forms reads alike; a refusal now says what was refused and how it ended.
TEST(ActivityFactsText, FrenchWordsByActionAndOutcome) {
    // One row: the facts given, the full sentence expected and the title expected. The app name
    // and the path are the same for all rows and are passed in by the loop, so a row differs from
    // another by its facts alone.
    struct Case {
        F facts;
        const char* words;
        const char* title;  // nothing: the kind's own
    };
    // Fields left out of an initializer keep the defaults of the facts type, which is how the rows
    // without an operation, an outcome or a reason are made. Order carries no meaning here, but
    // neighbouring rows often differ by a single field, which shows what that field changes. For
    // example, a refused read with no reason gives "(mode Protection)", while the same read with
    // "user-refused" gives "refusée par vous". An unrecognised reason such as
    // "a-reason-from-later" must fall back to the outcome's plain words instead of failing or
    // showing the raw code.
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
        // Refused once done and not put back, whatever refused it: never told as undone.
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::notUndone,
          .reason = "user-refused"},
         "Suppression refusée mais non défaite : Claude Code → ~/S/doc.txt", "Suppression refusée, non défaite"},
        {{.action = F::Action::access, .operations = {F::Operation::create}, .outcome = F::Outcome::notUndone},
         "Création refusée mais non défaite : Claude Code → ~/S/doc.txt", "Création refusée, non défaite"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::notUndone},
         "Changement refusé mais non défait : Claude Code → ~/S/doc.txt", "Changement refusé, non défait"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered},
         "Lecture refusée faute de réponse à temps : Claude Code → ~/S/doc.txt", "Refusé faute de réponse à temps"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::unanswered},
         "Accès refusé faute de réponse à temps : Claude Code → ~/S/doc.txt", "Refusé faute de réponse à temps"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::refused},
         "Lecture refusée (mode Protection) : Claude Code → ~/S/doc.txt", "Accès bloqué dans une zone sensible"},
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::refused},
         "Suppression refusée (mode Protection) : Claude Code → ~/S/doc.txt", "Accès bloqué dans une zone sensible"},
        // What the user decided, and why a question ended otherwise: by the root program's reason.
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::allowed,
          .reason = "answered-once"},
         "Lecture autorisée par vous (une fois) : Claude Code → ~/S/doc.txt", "Autorisé par vous (une fois)"},
        {{.action = F::Action::access, .operations = {F::Operation::rename}, .outcome = F::Outcome::allowed,
          .reason = "answered-hour"},
         "Modification du nom autorisée par vous (pendant 1 heure) : Claude Code → ~/S/doc.txt",
         "Autorisé par vous (pendant 1 heure)"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::allowed,
          .reason = "tool-exception"},
         "Écriture autorisée par votre permission : Claude Code → ~/S/doc.txt", "Autorisé par votre permission"},
        {{.action = F::Action::access, .outcome = F::Outcome::allowed, .reason = "a-reason-from-later"},
         "Opération autorisée : Claude Code → ~/S/doc.txt", "Autorisé"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::refused,
          .reason = "user-refused"},
         "Lecture refusée par vous : Claude Code → ~/S/doc.txt", "Refusé par vous"},
        {{.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::refused,
          .reason = "app-closed"},
         "Écriture refusée (Quorrin fermé avant votre réponse) : Claude Code → ~/S/doc.txt",
         "Refusé : Quorrin a été fermé"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "answered-too-late"},
         "Lecture refusée (votre réponse est arrivée trop tard) : Claude Code → ~/S/doc.txt",
         "Refusé : réponse arrivée trop tard"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "app-gone"},
         "Lecture refusée (l'app ne répondait plus) : Claude Code → ~/S/doc.txt", "Refusé : l'app ne répondait plus"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "earlier-instance"},
         "Lecture refusée (Quorrin a redémarré avant votre réponse) : Claude Code → ~/S/doc.txt",
         "Refusé : Quorrin a redémarré avant votre réponse"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "stopping"},
         "Lecture refusée (Protection arrêtée avant votre réponse) : Claude Code → ~/S/doc.txt",
         "Refusé : Protection arrêtée avant votre réponse"},
        // A change put back is told by its undoing, whoever refused it; a reason with no words
        // of its own keeps the outcome's.
        {{.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::undone,
          .reason = "user-refused"},
         "Suppression refusée, fichier remis en place : Claude Code → ~/S/doc.txt",
         "Suppression refusée, fichier remis en place"},
        {{.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered,
          .reason = "no-answer-in-time"},
         "Lecture refusée faute de réponse à temps : Claude Code → ~/S/doc.txt", "Refusé faute de réponse à temps"},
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
    // Each row is checked twice, once for the sentence and once for the title, because the two are
    // worded separately: the write left unanswered reads "Accès refusé faute de réponse à temps"
    // in the sentence but "Refusé faute de réponse à temps" in the title.
    for (const auto& c : cases) {
        // The rows share the same two assertions, so without this trace a failure would not say
        // which row it came from.
        SCOPED_TRACE(c.words);
        // App name and path are passed beside the facts, not inside them. Rows about a change, a
        // group or a folder expect neither in their sentence, although both are given.
        EXPECT_EQ(ActivityFactsText::details(c.facts, "Claude Code", "~/S/doc.txt", frenchKeys), c.words);
        const auto title = ActivityFactsText::titleKey(c.facts);
        // A missing title and a null expectation are both turned into an empty string so that they
        // can be compared directly. The price is that an empty title would pass for a missing one.
        EXPECT_EQ(title ? std::string(*title) : std::string(), c.title ? c.title : "");
    }
}

// Every key the words are made of is asked from the table (none is spelled outside it), and
// data stays data: names and paths are never looked up, the zone's name may be.
TEST(ActivityFactsText, WordsComeFromTheTableAndDataStaysData) {
    // Filled by the look-up below during both calls and read at the end of the test. It is
    // captured by reference, so it has to be declared before the look-up and outlive it.
    std::set<std::string> asked;
    // The key is recorded before the table is searched, so keys without an English entry are
    // collected too. Unknown keys come back unchanged, as they do with the French look-up.
    const TextLookup english = [&](const std::string& key) {
        asked.insert(key);
        // The template is looked up with its numbered placeholders still in it, and the values go
        // in afterwards. A sentence already filled in would not match this entry.
        if (key == "Suppression refusée, fichier remis en place : %1$@ → %2$@") return std::string("Removal refused, file put back: %1$@ → %2$@");
        if (key == "%1$@ dans %2$@") return std::string("%1$@ in %2$@");
        if (key == "Création") return std::string("Creation");
        // This entry is a trap for the first expectation: "Secrets" is also the app name there,
        // and a look-up of that name would show "Secret files" in the result.
        if (key == "Secrets") return std::string("Secret files");
        return key;
    };
    // The app is deliberately called "Secrets", a word the table can translate. It has to come out
    // unchanged, since an app name is data, and so does the path that contains the same word.
    EXPECT_EQ(ActivityFactsText::details({.action = F::Action::access,
                                          .operations = {F::Operation::remove},
                                          .outcome = F::Outcome::undone},
                                         "Secrets", "~/Secrets/a", english),
              "Removal refused, file put back: Secrets → ~/Secrets/a");
    // Here the same word is the zone's name, which may be translated. Three look-ups combine: the
    // operation gives "Creation", the zone gives "Secret files", and the joining template gives
    // "%1$@ in %2$@".
    EXPECT_EQ(ActivityFactsText::details({.action = F::Action::change, .operations = {F::Operation::create}, .zone = "Secrets"},
                                         "Claude Code", "~/Secrets/a", english),
              "Creation in Secret files");
    // This has to come after the two calls above, since the set of recorded keys is complete only
    // then. The check covers the keys those calls ask for, not the whole list.
    const auto keys = ActivityFactsText::keys();
    const std::set<std::string> known(keys.begin(), keys.end());
    // "Secrets" is let through because a zone's name is looked up without belonging to the fixed
    // list. A failure prints the key that is absent from the list.
    for (const auto& key : asked)
        EXPECT_TRUE(known.contains(key) || key == "Secrets") << key;
}

}  // namespace
}  // namespace quorrin
