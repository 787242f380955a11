// The words of the journal's events as the app shows them: made from the facts the daemon
// sends, in the interface's language, and the same for a journal written before events
// carried facts (a French sentence).
#include <gtest/gtest.h>

#include "Shared/App/ActivityFactsText.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AIAppRecordMapper.hpp"

namespace quorrin {
namespace {


class EventWords : public ::testing::Test {
protected:
    void TearDown() override {
        Localized::setTable({});
        Localized::restoreEnglish();
    }
    // An event as the daemon's snapshot carries it: its facts, or its details.
    static ActivityEvent mapped(const std::string& appName, const std::string& kind,
                                const std::optional<ActivityFacts>& facts,
                                const std::optional<std::string>& details = std::nullopt,
                                const std::optional<std::string>& origin = std::nullopt) {
        PlistValue::Dictionary d{{"timestampEpoch", PlistValue(1700000000.0)},
               {"appName", PlistValue(appName)},
               {"appIconSymbol", PlistValue("sparkles")},
               {"bundleIdentifier", PlistValue("com.anthropic.claude-code")},
               {"kindRaw", PlistValue(kind)},
               {"target", PlistValue("~/Secrets/doc.txt")},
               {"severityRaw", PlistValue("critical")}};
        if (facts) d.emplace("facts", PlistValue(facts->dictionary()));
        if (details) d.emplace("details", PlistValue(*details));
        if (origin) d.emplace("origin", PlistValue(*origin));
        const PlistValue list(PlistValue::Array{PlistValue(std::move(d))});
        auto events = AIAppRecordMapper::activityEvents(&list);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? ActivityEvent{} : events.front();
    }
};

TEST_F(EventWords, RowsSayWhatHappenedInEitherLanguage) {
    using F = ActivityFacts;
    struct Case {
        const char* kind;
        F facts;
        const char* frenchTitle;
        const char* frenchDetails;
        const char* englishTitle;
        const char* englishDetails;
    };
    const Case cases[] = {
        {"Accès zone sensible",
         {.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::undone},
         "Suppression refusée, fichier remis en place",
         "Suppression refusée, fichier remis en place : Claude Code → ~/Secrets/doc.txt",
         "Removal refused, file put back", "Removal refused, file put back: Claude Code → ~/Secrets/doc.txt"},
        {"Accès zone sensible",
         {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered},
         "Refusé faute de réponse à temps", "Lecture refusée faute de réponse à temps : Claude Code → ~/Secrets/doc.txt",
         "Refused, no answer in time", "Read refused, no answer in time: Claude Code → ~/Secrets/doc.txt"},
        {"Accès zone sensible",
         {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::refused},
         "Accès bloqué dans une zone sensible", "Lecture refusée (mode Protection) : Claude Code → ~/Secrets/doc.txt",
         "Access blocked in a sensitive zone", "Read refused (Protection mode): Claude Code → ~/Secrets/doc.txt"},
        {"Écriture fichier", {.action = F::Action::change, .operations = {F::Operation::remove}, .zone = "Secrets"},
         "Suppression de fichier", "Suppression dans Secrets", "File removal", nullptr},
        {"Exécution process", {.action = F::Action::launch}, "Exécution process", "Lancement de Claude Code", nullptr,
         "Launch of Claude Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frenchDetails);
        Localized::setTable({});
        const ActivityEvent french = mapped("Claude Code", c.kind, c.facts);
        EXPECT_EQ(Localized::string(french.titleKey()), c.frenchTitle);
        EXPECT_EQ(french.details, c.frenchDetails);
        EXPECT_EQ(french.isBlockedAccess(), c.facts.refused());
        Localized::useEnglish();
        const ActivityEvent english = mapped("Claude Code", c.kind, c.facts);
        if (c.englishTitle) {
            EXPECT_EQ(Localized::string(english.titleKey()), c.englishTitle);
        }
        if (c.englishDetails) {
            EXPECT_EQ(english.details, c.englishDetails);
        }
    }
}

// A journal written before: its French sentence is shown as it was, in the interface's
// language, and a refusal told so is still one.
TEST_F(EventWords, AnOlderJournalsSentencesStillRead) {
    const std::string sentence = "Accès bloqué (mode Protection) : Claude Code → ~/Secrets/doc.txt";
    const ActivityEvent french = mapped("Claude Code", "Accès zone sensible", std::nullopt, sentence);
    EXPECT_EQ(french.details, sentence);
    EXPECT_TRUE(french.isBlockedAccess());
    EXPECT_EQ(french.titleKey(), "Accès bloqué dans une zone sensible");
    Localized::useEnglish();
    EXPECT_EQ(mapped("Claude Code", "Accès zone sensible", std::nullopt, sentence).details,
              "Access blocked (Protection mode): Claude Code → ~/Secrets/doc.txt");
    // A tool journaled under its former name is shown under its name now, the event's
    // identity (which its alert's state is kept by) unchanged.
    const ActivityEvent old = mapped("ChatGPT (Codex)", "Écriture fichier", std::nullopt, std::nullopt);
    EXPECT_EQ(old.appDisplayName(), "Codex CLI");
    EXPECT_NE(old.id().find("ChatGPT (Codex)"), std::string::npos);
    EXPECT_EQ(Localized::appName("Claude", ActivityEventRecord::Origin::app), "Claude Desktop");
}

// Whom an event is of comes as a field; a daemon of before, which sent none, named no app by
// "Système" alone. The words name the origin as the screens do.
TEST_F(EventWords, TheOriginComesAsAFieldAndAnOlderDaemonsNameForNoneStillReads) {
    using O = ActivityEventRecord::Origin;
    const ActivityFacts launch{.action = ActivityFacts::Action::launch};
    const std::tuple<const char*, std::optional<std::string>, O, const char*> cases[] = {
        {"Système", std::nullopt, O::unknown, "Launch of Unknown origin"},
        {"Système", "unknown", O::unknown, "Launch of Unknown origin"},
        {"Système", "app", O::app, "Launch of System"},  // a name, translated as names are
        {"Claude Code", std::nullopt, O::app, "Launch of Claude Code"},
        {"Claude Code", "unknown", O::unknown, "Launch of Unknown origin"},
    };
    Localized::useEnglish();
    for (const auto& [name, origin, expected, words] : cases) {
        SCOPED_TRACE(std::string(name) + " " + origin.value_or("-"));
        const ActivityEvent e = mapped(name, "Exécution process", launch, std::nullopt, origin);
        EXPECT_EQ(e.origin, expected);
        EXPECT_EQ(e.details, words);
    }
}

TEST_F(EventWords, EveryWordOfTheFactsHasItsEnglishText) {
    for (auto key : ActivityFactsText::keys()) EXPECT_TRUE(Localized::hasEnglish(key)) << key;
}

}  // namespace
}  // namespace quorrin
