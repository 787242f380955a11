/*
 * Checks RulesStore against a real rules.json under a temporary HOME, comparing what it holds in
 * memory with what it leaves on disk. Construction does the reading, the fallbacks, the first-run
 * defaults and the rewording of old texts, so a test that needs a file puts it in place first.
 * Changes then go through add, toggle and remove, whose boolean result is checked along with the
 * file. Records carry no identifier, so tests take one from rules() of the store they are about to
 * change.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/RulesStore.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using nlohmann::json;

// home must stay above env: members are built in declaration order, and env reads home.path().
// HOME therefore points at the temporary folder before a test body builds a store.
class RulesStoreTest : public ::testing::Test {
protected:
    test::TempDir home{"/tmp/rules-XXXXXX"};
    test::ScopedEnv env{"HOME", home.path()};
    std::string file() const { return home / ".config/quorrin/rules.json"; }
    json onDisk() const { return json::parse(test::readFile(file())); }
    static double now() { return 1'750'000'000.0; }

    // Builds a complete record, then overrides it. json::update replaces top-level keys and adds
    // new ones, so stored({{"priorityRaw", 7}}) keeps the other nine fields; it cannot drop a key,
    // which is why one test erases triggeredCount itself.
    static json stored(json changes = json::object()) {
        json rule{{"name", "R"},          {"triggerKind", "pathAccess"}, {"triggerPayload", "~/x/*"},
                  {"scopeKind", "allAIApps"}, {"scopePayload", json::array()}, {"actionRaw", "Notifier"},
                  {"priorityRaw", 3},     {"enabled", true},             {"createdAtEpoch", 100.5},
                  {"triggeredCount", 2}};
        rule.update(changes);
        return rule;
    }
};

TEST_F(RulesStoreTest, FirstRunWritesTheThreeDefaults) {
    RulesStore store(now);
    ASSERT_EQ(store.rules().size(), 3u);
    EXPECT_EQ(store.rules()[0].name, "Surveiller les clés SSH");
    EXPECT_EQ(store.rules()[0].trigger, RuleTrigger::pathAccess("~/.ssh/*"));
    EXPECT_EQ(store.rules()[0].priority, RulePriority::critical);
    EXPECT_EQ(store.rules()[1].trigger, RuleTrigger::promptInjection());
    EXPECT_EQ(store.rules()[2].action, RuleAction::logOnly);
    for (const auto& rule : store.rules()) {
        EXPECT_EQ(rule.createdAt, now());
        EXPECT_TRUE(rule.enabled);
        EXPECT_EQ(rule.scope, RuleScope::allAIApps());
    }
    const json written = onDisk();
    ASSERT_EQ(written.size(), 3u);
    // Comparing the whole object also covers absent keys: a trigger without payload has no
    // triggerPayload, and a rule that has not fired has no lastTriggeredAtEpoch.
    EXPECT_EQ(written[2], (json{{"name", "Appel MCP non vérifié"},
                                {"ruleDescription", "Journalise tous les appels MCP, utile pour audit a posteriori."},
                                {"triggerKind", "mcpCall"},
                                {"scopeKind", "allAIApps"},
                                {"scopePayload", json::array()},
                                {"actionRaw", "Journaliser uniquement"},
                                {"priorityRaw", 2},
                                {"enabled", true},
                                {"createdAtEpoch", now()},
                                {"triggeredCount", 0}}));
}

TEST_F(RulesStoreTest, EmptyArrayAndBrokenFiles) {
    test::writeFile(file(), "[]");
    // An empty array is a valid list, unlike a missing file, so the defaults must not come back.
    EXPECT_TRUE(RulesStore(now).rules().empty());
    EXPECT_EQ(test::readFile(file()), "[]");

    // One bad record is skipped; the others stay, and the file is kept aside before the
    // first change writes over it.
    auto noCount = stored();
    noCount.erase("triggeredCount");
    for (const json& bad : {stored({{"enabled", 1}}), stored({{"scopePayload", nullptr}}), stored({{"name", 5}}), noCount,
                            json(3)}) {
        std::filesystem::remove(file() + ".damaged");
        const std::string bytes = json::array({stored({{"name", "A"}}), bad, stored({{"name", "B"}})}).dump();
        test::writeFile(file(), bytes);
        // Loading skips the bad record in memory, so B moves from index 2 to 1, while the three
        // elements stay on disk until toggle succeeds.
        RulesStore store(now);
        ASSERT_EQ(store.rules().size(), 2u) << bad.dump();
        EXPECT_EQ(store.rules()[1].name, "B");
        EXPECT_EQ(test::readFile(file()), bytes);
        ASSERT_TRUE(store.toggle(store.rules()[0].id));
        EXPECT_EQ(test::readFile(file() + ".damaged"), bytes);
        EXPECT_EQ(onDisk().size(), 2u);
    }

    // A file that cannot be read at all: kept aside, then the defaults.
    std::filesystem::remove(file() + ".damaged");
    // Truncated text yields no record at all, so construction itself saves the copy and writes the
    // defaults, without waiting for a change.
    test::writeFile(file(), "[{\"name\": ");
    EXPECT_EQ(RulesStore(now).rules().size(), 3u);
    EXPECT_EQ(onDisk().size(), 3u);
    EXPECT_EQ(test::readFile(file() + ".damaged"), "[{\"name\": ");
}

TEST_F(RulesStoreTest, RulesOfUnknownKindsStayDisabledAndAreWrittenBackAsTheyWere) {
    // Both records say enabled true. The rules built from them are disabled in memory, yet the
    // file must keep true, and futureField too, so the record as read has to be kept beside the
    // rule.
    const json trigger = stored({{"triggerKind", "screenCapture"}, {"triggerPayload", "x"}, {"futureField", {1, 2}}});
    const json scope = stored({{"scopeKind", "byTeam"}, {"scopePayload", {"a"}}, {"actionRaw", "Bloquer"}});
    test::writeFile(file(), json::array({trigger, stored(), scope}).dump());
    RulesStore store(now);
    ASSERT_EQ(store.rules().size(), 3u);
    EXPECT_FALSE(store.rules()[0].enabled);
    EXPECT_TRUE(store.rules()[1].enabled);
    EXPECT_FALSE(store.rules()[2].enabled);
    // It cannot be switched on; other changes write it back exactly.
    EXPECT_FALSE(store.toggle(store.rules()[0].id));
    EXPECT_FALSE(store.rules()[0].enabled);
    ASSERT_TRUE(store.toggle(store.rules()[1].id));
    const json written = onDisk();
    EXPECT_EQ(written[0], trigger);
    EXPECT_EQ(written[1]["enabled"], false);
    EXPECT_EQ(written[2], scope);
    // Removal works for an unknown kind too. The later records move up one place, so kept records
    // must follow their rule and not its index.
    ASSERT_TRUE(store.remove(store.rules()[0].id));
    EXPECT_EQ(onDisk(), json::array({written[1], scope}));
}

TEST_F(RulesStoreTest, AChangeThatCannotBeWrittenIsReportedAndUndone) {
    test::writeFile(file(), json::array({stored()}).dump());
    RulesStore store(now);
    const auto before = store.rules();
    // A folder where the file should be: every write fails.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file() + "/x");
    Rule added;
    added.name = "N";
    EXPECT_FALSE(store.add(added));
    EXPECT_FALSE(store.toggle(before[0].id));
    EXPECT_FALSE(store.remove(before[0].id));
    EXPECT_EQ(store.rules(), before);
}

TEST_F(RulesStoreTest, FallbacksAreReadAndWrittenBack) {
    test::writeFile(file(), json::array({
                                 stored({{"priorityRaw", 7}, {"actionRaw", "Hurler"}}),
                                 stored({{"triggerKind", "sensitiveCategory"}, {"scopeKind", "byKind"}}),
                                 stored({{"triggerKind", "networkConnection"}}),
                                 stored({{"triggerKind", "quelque chose"}, {"scopeKind", "autre"},
                                         {"scopePayload", {"a"}}}),  // unknown kinds: kept as they are
                                 stored({{"triggerKind", "permissionGranted"}, {"triggerPayload", "Caméra"},
                                         {"scopeKind", "specificApps"}, {"scopePayload", {"A", "ChatGPT (Codex)"}},
                                         {"lastTriggeredAtEpoch", 9}}),
                             })
                                 .dump());
    RulesStore store(now);
    const auto& rules = store.rules();
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].priority, RulePriority::normal);
    EXPECT_EQ(rules[0].action, RuleAction::notify);
    EXPECT_EQ(rules[0].createdAt, 100.5);
    EXPECT_EQ(rules[0].triggeredCount, 2);
    EXPECT_EQ(rules[1].trigger, RuleTrigger::sensitiveCategory(SensitiveZone::Category::personal));
    EXPECT_EQ(rules[1].scope, RuleScope::byKind(AIAppKind::desktopApp));
    EXPECT_EQ(rules[2].trigger, RuleTrigger::networkConnection("~/x/*"));
    EXPECT_FALSE(rules[3].enabled);
    EXPECT_EQ(rules[4].trigger, RuleTrigger::permissionGranted(TCCPermission::Service::camera));
    // An app kept under its former name is read under its name now.
    EXPECT_EQ(rules[4].scope, RuleScope::specificApps({"A", "Codex CLI"}));
    EXPECT_EQ(rules[4].lastTriggeredAt, 9.0);

    // One toggle rewrites the whole list, so fallbacks replace the original values: priority 7
    // becomes 2 in the toggled record, and the second one, which the caller left alone, gets
    // "Personnel" and "App native".
    ASSERT_TRUE(store.toggle(rules[0].id));
    const json written = onDisk();
    EXPECT_EQ(written[0]["priorityRaw"], 2);
    EXPECT_EQ(written[0]["actionRaw"], "Notifier");
    EXPECT_EQ(written[0]["enabled"], false);
    EXPECT_EQ(written[1]["triggerPayload"], "Personnel");
    EXPECT_EQ(written[1]["scopePayload"], json::array({"App native"}));
    EXPECT_EQ(written[3], stored({{"triggerKind", "quelque chose"}, {"scopeKind", "autre"}, {"scopePayload", {"a"}}}));
    EXPECT_EQ(written[4]["lastTriggeredAtEpoch"], 9.0);
}

TEST_F(RulesStoreTest, OldTextsAreRewordedOneStepPerLaunch) {
    const json old = stored({{"name", "Bloquer l'accès aux clés SSH"},
                             {"ruleDescription",
                              "Empêche toute lecture des fichiers dans ~/.ssh par n'importe quel assistant IA."},
                             {"actionRaw", "Bloquer"}});
    // The name alone must not trigger the rewording: with this description, the rule keeps its
    // name.
    const json sameNameOtherText =
        stored({{"name", "Accès aux clés SSH"}, {"ruleDescription", "Autre description."}});
    test::writeFile(file(), json::array({old, sameNameOtherText}).dump());
    {
        // The first launch turns "Bloquer l'accès aux clés SSH" into "Surveiller l'accès aux clés
        // SSH", the second turns that into "Surveiller les clés SSH". The second reads its
        // starting text from the file, hence the write without a requested change.
        RulesStore store(now);
        EXPECT_EQ(store.rules()[0].name, "Surveiller l'accès aux clés SSH");
        EXPECT_EQ(store.rules()[1].name, "Accès aux clés SSH");
        EXPECT_EQ(onDisk()[0]["name"], "Surveiller l'accès aux clés SSH");  // saved at once
    }
    RulesStore again(now);
    EXPECT_EQ(again.rules()[0].name, "Surveiller les clés SSH");
    EXPECT_EQ(again.rules()[0].ruleDescription,
              "Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif.");
    // The rewording leaves behaviour alone: action and trigger are those of the old record.
    EXPECT_EQ(again.rules()[0].action, RuleAction::block);
    EXPECT_EQ(again.rules()[0].trigger, RuleTrigger::pathAccess("~/x/*"));
}

TEST_F(RulesStoreTest, ToggleAddRemove) {
    test::writeFile(file(), json::array({stored()}).dump());
    RulesStore store(now);
    const UUID id = store.rules()[0].id;
    const json before = onDisk();
    EXPECT_TRUE(store.toggle(id));
    EXPECT_TRUE(store.toggle(id));
    EXPECT_EQ(store.rules()[0].id, id);
    EXPECT_EQ(onDisk(), before);

    // With the file gone, its presence reveals a write. For an unknown identifier both calls
    // report success, but toggle writes nothing and remove writes the unchanged list again.
    std::filesystem::remove(file());
    EXPECT_TRUE(store.toggle(UUID::random()));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(store.remove(UUID::random()));
    EXPECT_EQ(onDisk(), before);

    Rule added;
    added.name = "N";
    added.trigger = RuleTrigger::networkConnection();
    ASSERT_TRUE(store.add(added));
    EXPECT_EQ(onDisk()[1]["triggerKind"], "networkConnection");
    // networkConnection() was built without a payload and the description was left unset: such
    // keys are omitted, not written as null or empty text.
    EXPECT_FALSE(onDisk()[1].contains("triggerPayload"));
    EXPECT_FALSE(onDisk()[1].contains("ruleDescription"));
    ASSERT_TRUE(store.remove(id));
    ASSERT_EQ(store.rules().size(), 1u);
    EXPECT_EQ(onDisk().size(), 1u);
}

}  // namespace
}  // namespace quorrin
