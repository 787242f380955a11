// The rules in force kept for the next start: a program started again protects what the last
// one protected before any daemon speaks, and reads back only its own files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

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
    EXPECT_EQ(again.logs.withFields({{"event", "rules-kept-from-last-start"}, {"folders", "1"}, {"user", "501"}}), 1u);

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
        EXPECT_EQ(h.logs.withFields({{"event", "zone-through-link"}, {"user", std::to_string(me)}}), 1u);
        EXPECT_EQ(h.logs.withFields({{"event", "rules-from-settings"}, {"user", std::to_string(me)}, {"folders", "2"}}), 1u);
    }

    // Rules kept from the last run, which name no settings file: the default settings are
    // read all the same and outrank them; the kept zone they lack stays.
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
        EXPECT_EQ(again.ext->protection.rules(me).paths(),
                  (std::vector<std::string>{home.path() + "/Secrets", home.path() + "/Later", secret}));
        EXPECT_EQ(again.ext->protection.rules(me).policyFile(), home.path() + "/.config/quorrin/protection.json");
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

// A user's settings, changed while no program of this version ran (a downgrade, a program
// stopped, a daemon that never came), outrank the rules kept for that user from the first
// moment of the next start: their zones, exceptions, Ask mode and off are in force; the
// kept zones they lack stay (the daemon may have reached them through a link, which this
// program never follows); settings that do not read leave the kept rules as they were.
TEST(KeptRulesTest, TheUsersSettingsOutrankTheKeptRulesAtStart) {
    const uid_t me = ::getuid();
    const std::string tool = runNames::claudeTool;
    const double far = 4e9;
    struct Case {
        const char* name;
        bool keptNamesSettings;         // the kept rules name the settings file (the daemon's do)
        std::optional<std::string> protection;  // protection.json; none: no file
        std::string zones;              // the "Bloquer" zones of sensitive-zones.json, "~/…"
        std::vector<std::string> paths;  // expected, relative to the home ("/" first: absolute)
        std::vector<std::string> exceptions;  // expected exceptions' folders, relative to the home
        bool ask;
        LogFields said;  // the fields of the line that says how the kept rules were checked
    };
    // Kept: ~/Secrets and the resolved /…/elsewhere (reached by the daemon through ~/Linked),
    // an exception of the tool in ~/Secrets, Ask mode on.
    const std::vector<Case> cases = {
        {"a zone added", true, R"({"enabled": true, "ask": true, "exceptions": [{"tool": "T", "path": "~/Secrets"}]})",
         "~/Secrets ~/Added ~/Linked", {"/Secrets", "/Added", "elsewhere"}, {"/Secrets"}, true,
         {{"settings", "read"}, {"folders", "3"}, {"added", "1"}, {"exceptions", "1"}}},
        {"an exception removed, another given, Ask off", true,
         R"({"enabled": true, "ask": false, "exceptions": [{"tool": "T", "path": "~/Notes"}]})", "~/Secrets ~/Linked",
         {"/Secrets", "elsewhere"}, {"/Notes"}, false,
         {{"settings", "read"}, {"folders", "2"}, {"added", "1"}, {"exceptions", "1"}}},
        {"kept rules of a version that named no settings file", false, R"({"enabled": true, "exceptions": []})",
         "~/Added ~/Secrets/", {"/Added", "/Secrets", "elsewhere"}, {}, true,
         {{"settings", "read"}, {"folders", "3"}, {"added", "1"}, {"exceptions", "0"}}},
        {"Protection off", true, R"({"enabled": false})", "~/Secrets ~/Added", {}, {}, false,
         {{"settings", "off"}, {"folders", "2"}}},
        {"settings that do not read", true, "{not json", "~/Added", {"/Secrets", "elsewhere"}, {"/Secrets"}, true,
         {{"settings", "unreadable"}, {"folders", "2"}}},
        {"no settings file", true, std::nullopt, "~/Added", {"/Secrets", "elsewhere"}, {"/Secrets"}, true,
         {{"settings", "unreadable"}, {"folders", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home, other, state;
        const std::string settings = home.path() + "/.config/quorrin";
        for (const char* folder : {"/Secrets/inner", "/Added", "/Notes"}) fs::create_directories(home.path() + folder);
        fs::create_directories(other.path() + "/elsewhere");
        fs::create_directory_symlink(other.path() + "/elsewhere", home.path() + "/Linked");
        fs::create_directories(settings);
        if (c.protection) {
            std::string text = *c.protection;
            if (auto at = text.find("\"T\""); at != std::string::npos) text.replace(at, 3, "\"" + tool + "\"");
            home.write(".config/quorrin/protection.json", text);
        }
        std::string zones = "[";
        std::istringstream words(c.zones);
        for (std::string zone; words >> zone;)
            zones += std::string(zones.size() > 1 ? "," : "") + R"({"path": ")" + zone +
                     R"(", "label": "Z", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"})";
        home.write(".config/quorrin/sensitive-zones.json", zones + "]");

        ASSERT_TRUE(KeptRules(state.path() + "/rules")
                        .keep(me, rulesDictionary({.paths = {home.path() + "/Secrets", other.path() + "/elsewhere"},
                                                   .ask = true,
                                                   .policyFile = c.keptNamesSettings
                                                                     ? std::optional(settings + "/protection.json")
                                                                     : std::nullopt,
                                                   .exceptions = {{tool, home.path() + "/Secrets", far}}})));
        Harness h;
        h.keptRulesFolder = state.path() + "/rules";
        h.accounts = {{me, home.path()}};
        ASSERT_TRUE(h.start());

        auto inHome = [&](const std::vector<std::string>& relative) {
            std::vector<std::string> out;
            for (const auto& r : relative) out.push_back((r.starts_with('/') ? home.path() : other.path() + "/") + r);
            return out;
        };
        const auto rules = h.ext->protection.rules(me);
        EXPECT_EQ(rules.paths(), inHome(c.paths));
        std::vector<std::string> excepted;
        for (const auto& e : rules.exceptions()) excepted.push_back(e.path);
        EXPECT_EQ(excepted, inHome(c.exceptions));
        EXPECT_EQ(rules.ask(), c.ask);
        LogFields said = c.said;
        said.items.insert(said.items.end(), {{"event", "kept-rules-checked"}, {"user", std::to_string(me)}});
        EXPECT_EQ(h.logs.withFields(said), 1u) << ::testing::PrintToString(h.logs.messages());
        if (c.paths.empty()) {
            // Off: nothing kept for the next start either.
            EXPECT_FALSE(fs::exists(state.path() + "/rules/" + KeptRules::fileName(me)));
        } else {
            EXPECT_GT(rules.until(), h.ext->wallNow());
            // What is in force is what the next start finds.
            const auto kept = KeptRules(state.path() + "/rules").all();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(ESProtectionRules::fromWire(PlistValue(kept[0].rules), 600).paths(), rules.paths());
        }
    }
}

}  // namespace
}  // namespace quorrin::test
