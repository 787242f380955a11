// The rules in force kept for the next start: a program started again protects what the last
// one protected before any daemon speaks, and reads back only its own files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

namespace fs = std::filesystem;
using runNames::secret;

TEST(KeptRulesTest, AProgramStartedAgainProtectsWhatTheLastOneDidUntilProtectionIsTurnedOff) {
    TempFolder state;
    const std::string folder = state.path() + "/rules";
    {
        Harness h;
        h.keptRulesFolder = folder;
        ASSERT_TRUE(h.start());
        ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
        ASSERT_TRUE(setRules(h, 502, {.paths = {"/Users/b/Keys"}}));
    }
    // Only root may read what is kept.
    struct stat st{};
    ASSERT_EQ(::stat((folder + "/" + KeptRules::fileName(501)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    Harness again;
    again.keptRulesFolder = folder;
    ASSERT_TRUE(again.start());
    const auto rules = again.ext->protection.rules(501);
    EXPECT_EQ(rules.paths(), std::vector<std::string>{secret});
    EXPECT_TRUE(rules.ask());
    EXPECT_GT(rules.until(), again.ext->wallNow());
    EXPECT_EQ(again.ext->protection.rules(502).paths(), std::vector<std::string>{"/Users/b/Keys"});
    EXPECT_TRUE(again.logs.has("règles de Protection reprises du dernier démarrage : 1 dossier(s) protégé(s) (utilisateur 501)"));

    // Turned off, nothing is kept for that user any more.
    ASSERT_TRUE(setRules(again, 502, {.paths = {}}));
    EXPECT_FALSE(fs::exists(folder + "/" + KeptRules::fileName(502)));
    Harness third;
    third.keptRulesFolder = folder;
    ASSERT_TRUE(third.start());
    EXPECT_EQ(third.ext->protection.rules(501).paths(), std::vector<std::string>{secret});
    EXPECT_TRUE(third.ext->protection.rules(502).paths().empty());
}

TEST(KeptRulesTest, OnlyThisProgramsOwnFilesAreReadBack) {
    TempFolder state;
    const std::string folder = state.path() + "/rules";
    KeptRules kept(folder);
    PlistValue::Dictionary rules = rulesDictionary({.paths = {secret}});
    ASSERT_TRUE(kept.keep(501, rules));
    auto writeRaw = [&](const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = state.write("rules/" + name, text);
        ::chmod(path.c_str(), mode);
    };
    const std::string good = test::readFile(folder + "/" + KeptRules::fileName(501));
    // Written by someone else, a link, another user's rules under this name, not a
    // property list, a name that is no user's: each left out.
    writeRaw(KeptRules::fileName(502), good, 0620);
    fs::create_symlink(folder + "/" + KeptRules::fileName(501), folder + "/" + KeptRules::fileName(503));
    std::string other = good;
    other.replace(other.find("<integer>501</integer>"), 22, "<integer>999</integer>");
    writeRaw(KeptRules::fileName(504), other, 0600);
    writeRaw(KeptRules::fileName(505), "not a property list", 0600);
    writeRaw("user-0506.plist", good, 0600);
    writeRaw("notes.txt", "x", 0600);
    std::vector<std::string> problems;
    const auto all = kept.all(&problems);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].user, 501u);
    EXPECT_EQ(PlistValue(all[0].rules), PlistValue(rules));
    EXPECT_EQ(problems.size(), 4u) << ::testing::PrintToString(problems);

    // A folder others may write is not read at all.
    ::chmod(folder.c_str(), 0777);
    problems.clear();
    EXPECT_TRUE(kept.all(&problems).empty());
    EXPECT_EQ(problems.size(), 1u);
    // Nothing kept where no folder is given.
    EXPECT_TRUE(KeptRules().keep(501, rules));
    EXPECT_TRUE(KeptRules().all().empty());
}


// With nothing kept for a user, the user's own settings (default places) give the rules
// before any daemon speaks; a kept state wins over them, and a link on the way is never
// followed, whether to the settings or to a zone.
TEST(KeptRulesTest, WithNothingKeptAUsersSettingsProtectFromTheStartWithoutFollowingALink) {
    const uid_t me = ::getuid();
    TempFolder home, other;
    home.write(".config/quorrin/protection.json", R"({"enabled": true, "ask": false})");
    home.write(".config/quorrin/sensitive-zones.json", R"([
        {"path": "~/Secrets", "label": "S", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
        {"path": "~/Notes", "label": "N", "categoryRaw": "Identifiants", "monitoringRaw": "Alerter"},
        {"path": "~/Linked/inside", "label": "L", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
        {"path": "~/Later/", "label": "T", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])");
    fs::create_directories(home.path() + "/Secrets");
    fs::create_directories(other.path() + "/inside");
    fs::create_directory_symlink(other.path(), home.path() + "/Linked");
    // Turned off in the settings: nothing for that account.
    other.write(".config/quorrin/protection.json", R"({"enabled": false})");
    other.write(".config/quorrin/sensitive-zones.json",
                R"([{"path": "~/inside", "label": "I", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])");

    {
        Harness h;
        h.accounts = {{me, other.path()}, {me, home.path()}};
        ASSERT_TRUE(h.start());
        const auto rules = h.ext->protection.rules(me);
        EXPECT_EQ(rules.paths(), (std::vector<std::string>{home.path() + "/Secrets", home.path() + "/Later"}));
        EXPECT_FALSE(rules.ask());
        EXPECT_EQ(rules.policyFile(), home.path() + "/.config/quorrin/protection.json");
        EXPECT_EQ(rules.journalFile(), home.path() + "/.local/share/quorrin/events.jsonl");
        EXPECT_GT(rules.until(), h.ext->wallNow());
        // The settings are guarded as those of rules the daemon sent.
        EXPECT_TRUE(h.ext->settingsGuard.guardsAt(me, home.path() + "/.config/quorrin",
                                                  home.path() + "/.local/share/quorrin/events.jsonl"));
        EXPECT_TRUE(h.logs.has("zone atteinte par un lien, laissée au service d'observation"));
        EXPECT_TRUE(h.logs.has("règles de Protection lues dans les réglages de l'utilisateur : 2 dossier(s) protégé(s)"));
    }

    // Rules kept from the last run stand: the settings are not read for that user.
    {
        TempFolder state;
        Harness first;
        first.keptRulesFolder = state.path() + "/rules";
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(setRules(first, me, {.paths = {secret}}));
        Harness again;
        again.keptRulesFolder = state.path() + "/rules";
        again.accounts = {{me, home.path()}};
        ASSERT_TRUE(again.start());
        EXPECT_EQ(again.ext->protection.rules(me).paths(), std::vector<std::string>{secret});
    }

    // A settings folder reached through a link (the home's .config a link to another's): not read.
    TempFolder linked;
    fs::create_directory_symlink(home.path() + "/.config", linked.path() + "/.config");
    Harness h;
    h.accounts = {{me, linked.path()}};
    ASSERT_TRUE(h.start());
    EXPECT_TRUE(h.ext->protection.rules(me).paths().empty());
    EXPECT_FALSE(h.ext->settingsGuard.guards(me));
}

}  // namespace
}  // namespace quorrin::test
