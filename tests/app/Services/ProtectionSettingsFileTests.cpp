/*
 * Exercises reading and changing the protection settings kept in one JSON file: two switches and a
 * list of exceptions, each naming a tool, a zone and, where it has one, an end. The tests write
 * raw text to the file, call the settings object, then look at the file again and at the
 * notifications it posted. A change that reaches the disk posts one notification; a refused,
 * failed or needless one posts none. Times are passed in as kNow, so expiry doesn't depend on the
 * real clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Services/ProtectionSettingsFile.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using json = nlohmann::json;
using Exception = ProtectionSettingsFile::Exception;

using test::kNow;

// Member order matters here: dir is built first because home, url and file depend on it, and it is
// destroyed last. HOME points into the temporary folder, so a path starting with "~" resolves
// there and not in the real home.
class ProtectionSettingsFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path()};
    // Neither folder above the file is created by the fixture, so a first write on a fresh fixture
    // succeeds only if the settings object makes them itself.
    std::string url = dir / "Support/Quorrin/protection.json";
    std::vector<std::string> posts;
    // Stands in for the notification center. Each post must carry the settings path as its object,
    // since a listener tells by it which file changed.
    ProtectionSettingsFile file{url, [this](const std::string& name, const std::string& object) {
                                    EXPECT_EQ(object, url);
                                    posts.push_back(name);
                                }};

    // Writes behind the settings object's back, so nothing is added to posts. A value read after
    // this must come from the disk, not from an earlier read.
    void put(const std::string& text) { test::writeFile(url, text); }
    json onDisk() const { return json::parse(test::readFile(url)); }
    bool exists() const { return std::filesystem::exists(url); }
};

TEST_F(ProtectionSettingsFileTest, MissingFileReadsAsOffAndIsCreatedBySetEnabled) {
    EXPECT_FALSE(file.isEnabled());
    EXPECT_EQ(file.ask(), std::nullopt);
    EXPECT_TRUE(file.exceptions(kNow).empty());

    // The file already reads as off, yet setting off still writes: with no file, false is not an
    // unchanged value. Compare the next test, where a file holding another key makes the same call
    // a no-op.
    ASSERT_TRUE(file.setEnabled(false));
    ASSERT_TRUE(exists());
    EXPECT_EQ(onDisk(), json({{"enabled", false}}));
    EXPECT_TRUE(file.setEnabled(true));
    EXPECT_EQ(onDisk(), json({{"enabled", true}}));
    EXPECT_EQ(posts, (std::vector<std::string>{"Quorrin.protectionSettingsDidChange",
                                               "Quorrin.protectionSettingsDidChange"}));
}

TEST_F(ProtectionSettingsFileTest, UnchangedValuesAreNotWritten) {
    put(R"({"enabled": true})");
    EXPECT_TRUE(file.setEnabled(true));
    put(R"({"ask": false})");
    EXPECT_TRUE(file.setEnabled(false));  // a missing "enabled" counts as false on a non-empty object
    EXPECT_TRUE(file.setAsk(false));
    EXPECT_TRUE(posts.empty());
    // The bytes are compared, not the parsed values, so a rewrite of the same value in another
    // layout would show too.
    EXPECT_EQ(test::readFile(url), R"({"ask": false})");
}

// A value of the wrong type reads as absent, and setting a switch overwrites it. Only the key
// being set changes: "ask" stays the number 1 after setEnabled.
TEST_F(ProtectionSettingsFileTest, MistypedValuesAreReplaced) {
    put(R"({"enabled": "yes", "ask": 1})");
    EXPECT_FALSE(file.isEnabled());
    EXPECT_EQ(file.ask(), std::nullopt);
    ASSERT_TRUE(file.setEnabled(true));
    EXPECT_EQ(onDisk()["enabled"], true);
    EXPECT_EQ(onDisk()["ask"], 1);
}

TEST_F(ProtectionSettingsFileTest, ADamagedFileIsNeverWrittenOver) {
    const std::vector<std::string> damaged{
        "{not json",
        "[1, 2]",
        R"({"enabled": true, "ask": true, "exceptions": [{"tool": "t", "path": "~/.ssh"}])",  // truncated
        R"({"enabled": true, "ask": true} trailing)",
        "{\"enabled\": true, \"note\": \"\xff\"}",  // invalid UTF-8
    };
    // The truncated sample contains "enabled": true and still reads as off, so nothing is salvaged
    // from text that doesn't parse as a whole.
    for (const auto& bytes : damaged) {
        put(bytes);
        EXPECT_FALSE(file.isEnabled()) << bytes;
        // Off is what the damaged file reads as, but this must fail all the same: the shortcut for
        // unchanged values must not report success on a file that can't be read.
        EXPECT_FALSE(file.setEnabled(false)) << bytes;
        EXPECT_FALSE(file.setEnabled(true)) << bytes;
        EXPECT_FALSE(file.setAsk(false)) << bytes;
        EXPECT_FALSE(file.allow("t", "~/.aws", std::nullopt, kNow, ESGrantScope::all)) << bytes;
        EXPECT_FALSE(file.remove(Exception{"t", "~/.ssh", std::nullopt}, kNow)) << bytes;
        EXPECT_EQ(test::readFile(url), bytes);
        EXPECT_TRUE(posts.empty()) << bytes;
    }

    // An empty file holds nothing to lose.
    put("\n");
    EXPECT_TRUE(file.setAsk(true));
    EXPECT_EQ(onDisk(), json({{"ask", true}}));

    // Exceptions that are not a list are not replaced either; the switches still work.
    put(R"({"exceptions": {"tool": "c", "path": "~/x"}})");
    // Adding to the list would mean discarding the object stored under that key, so allow refuses.
    // The switches live under other keys and aren't held back by it.
    EXPECT_FALSE(file.allow("t", "~/.aws", std::nullopt, kNow, ESGrantScope::all));
    EXPECT_EQ(onDisk()["exceptions"], json({{"tool", "c"}, {"path", "~/x"}}));
    EXPECT_TRUE(file.setEnabled(true));
    EXPECT_EQ(onDisk()["exceptions"], json({{"tool", "c"}, {"path", "~/x"}}));
}

TEST_F(ProtectionSettingsFileTest, UnknownKeysSurviveAndOutputIsSorted) {
    put(R"({"lease": 300, "paths": ["~/.ssh"], "enabled": true})");
    EXPECT_TRUE(file.setAsk(false));
    json expected = {{"enabled", true}, {"paths", {"~/.ssh"}}, {"lease", 300}, {"ask", false}};
    EXPECT_EQ(onDisk(), expected);
    EXPECT_TRUE(file.allow("com.anthropic.claude-code", "~/.ssh", kNow + 60.5, kNow, ESGrantScope::all));
    // Parsed objects compare equal whatever their key order, so the order has to be checked in the
    // raw text.
    const std::string text = test::readFile(url);
    EXPECT_LT(text.find("\"ask\""), text.find("\"enabled\""));
    // The closing quote in the search keeps "path" from matching the top-level "paths" key.
    EXPECT_LT(text.find("\"path\""), text.find("\"tool\""));
    EXPECT_LT(text.find("\"tool\""), text.find("\"until\""));
    EXPECT_DOUBLE_EQ(onDisk()["exceptions"][0]["until"].get<double>(), kNow + 60.5);
    EXPECT_EQ(onDisk()["lease"], 300);
}

TEST_F(ProtectionSettingsFileTest, ExceptionsSkipExpiredAndMalformedEntries) {
    put(json({{"exceptions",
               {{{"tool", "a"}, {"path", "~/x"}, {"until", kNow - 1}},
                {{"tool", "b"}, {"path", "~/x"}, {"until", kNow}},
                {{"tool", "c"}, {"path", "~/x"}},
                {{"tool", "d"}, {"path", "~/x"}, {"until", "later"}},
                {{"tool", 4}, {"path", "~/x"}},
                {{"path", "~/x"}},
                {{"tool", ""}, {"path", ""}, {"until", kNow + 1}}}}})
            .dump());
    // An end equal to now is already over, so both a (now - 1) and b (now) are dropped while now +
    // 1 stays. An "until" that isn't a number counts as no end, which keeps d. A tool that is
    // missing or not a string drops the entry, but empty strings are accepted.
    EXPECT_EQ(file.exceptions(kNow), (std::vector<Exception>{
                                         {"c", "~/x", std::nullopt},
                                         {"d", "~/x", std::nullopt},
                                         {"", "", kNow + 1},
                                     }));

    // One element that is not an object hides nothing else, and survives a change.
    put(R"({"exceptions": [{"tool": "c", "path": "~/x"}, 3, {"tool": "e", "path": "~/y"}]})");
    EXPECT_EQ(file.exceptions(kNow), (std::vector<Exception>{{"c", "~/x", std::nullopt}, {"e", "~/y", std::nullopt}}));
    ASSERT_TRUE(file.allow("f", "~/z", std::nullopt, kNow, ESGrantScope::all));
    EXPECT_EQ(file.exceptions(kNow).size(), 3u);
    EXPECT_EQ(onDisk()["exceptions"][0], 3);
    // An object in place of the list reads as no exceptions, even though its own keys look like
    // one.
    put(R"({"exceptions": {"tool": "c", "path": "~/x"}})");
    EXPECT_TRUE(file.exceptions(kNow).empty());
}

TEST_F(ProtectionSettingsFileTest, AllowReplacesTheSameToolAndZone) {
    const std::string t = "com.anthropic.claude-code";
    put(json({{"exceptions",
               {{{"tool", t}, {"path", "~/.ssh"}, {"until", kNow + 3600}},
                {{"tool", t}, {"path", "~/.aws"}},
                {{"tool", "old"}, {"path", "~/.aws"}, {"until", kNow - 5}},
                {{"path", "broken"}}}}})
            .dump());
    ASSERT_TRUE(file.allow(t, "~/.ssh", std::nullopt, kNow, ESGrantScope::all));
    EXPECT_EQ(file.exceptions(kNow), (std::vector<Exception>{{t, "~/.aws", std::nullopt}, {t, "~/.ssh", std::nullopt}}));
    // The expired entry is gone; the malformed one is kept as it was.
    EXPECT_EQ(onDisk()["exceptions"].size(), 3u);
    // The malformed entry was last of four and is now first: allow writes back what it can't read
    // ahead of the live entries, and puts the new one at the end.
    EXPECT_EQ(onDisk()["exceptions"][0], json({{"path", "broken"}}));
    // Index 2 is the new grant. No end is stored by leaving the key out.
    EXPECT_EQ(onDisk()["exceptions"][2].count("until"), 0u);
}

// A new answer for the same tool and zone takes the place of what it covers whole, and of
// nothing else: a narrower or shorter answer given later leaves what the user gave before.
TEST_F(ProtectionSettingsFileTest, AllowTakesNothingTheUserGaveBefore) {
    using S = ESGrantScope;
    // The empty optional means no end, and so outlasts any time.
    const std::optional<double> always, hour = kNow + 3600, twoHours = kNow + 7200;
    struct Case {
        const char* name;
        Exception before;
        Exception given;
        std::vector<Exception> after;
    };
    // One grant covers another of the same tool and zone when its scope is at least as wide (read,
    // then write, then all) and it ends no sooner. A covered older grant is dropped, and a new
    // grant that is already covered adds nothing. Two hours of reads against one hour of
    // everything: the first lasts longer, the second is wider, so both stay.
    const Case cases[] = {
        {"an hour of writes after always reads", {{"t", "~/z", always, S::read}}, {{"t", "~/z", hour, S::write}},
         {{{"t", "~/z", always, S::read}}, {{"t", "~/z", hour, S::write}}}},
        {"always everything after an hour of everything", {{"t", "~/z", hour, S::all}}, {{"t", "~/z", always, S::all}},
         {{{"t", "~/z", always, S::all}}}},
        {"always writes after always reads", {{"t", "~/z", always, S::read}}, {{"t", "~/z", always, S::write}},
         {{{"t", "~/z", always, S::write}}}},
        {"an hour of reads after always everything", {{"t", "~/z", always, S::all}}, {{"t", "~/z", hour, S::read}},
         {{{"t", "~/z", always, S::all}}}},
        {"two hours of reads after an hour of everything", {{"t", "~/z", hour, S::all}},
         {{"t", "~/z", twoHours, S::read}},
         {{{"t", "~/z", hour, S::all}}, {{"t", "~/z", twoHours, S::read}}}},
        {"another zone's", {{"t", "~/z2", always, S::read}}, {{"t", "~/z", always, S::all}},
         {{{"t", "~/z2", always, S::read}}, {{"t", "~/z", always, S::all}}}},
        {"another tool's", {{"u", "~/z", always, S::read}}, {{"t", "~/z", always, S::all}},
         {{{"u", "~/z", always, S::read}}, {{"t", "~/z", always, S::all}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier grant goes through its own encoding, so its scope must survive being written
        // and read back for the comparison to hold.
        put(json({{"exceptions", json::array({c.before.encode()})}}).dump());
        // Success is expected even where the new grant is already covered and the list stays as it
        // was.
        ASSERT_TRUE(file.allow(c.given.tool, c.given.path, c.given.until, kNow, c.given.scope));
        EXPECT_EQ(file.exceptions(kNow), c.after) << test::readFile(url);
    }
}

TEST_F(ProtectionSettingsFileTest, RemoveNeedsTheSameEndButAlwaysRewrites) {
    EXPECT_TRUE(file.allow("t", "~/.ssh", kNow + 100, kNow, ESGrantScope::all));
    posts.clear();
    // An end off by a millisecond matches nothing, yet the call succeeds and posts: true means the
    // file was written, not that an entry was removed.
    EXPECT_TRUE(file.remove(Exception{"t", "~/.ssh", kNow + 100.001}, kNow));
    EXPECT_EQ(file.exceptions(kNow).size(), 1u);
    EXPECT_EQ(posts.size(), 1u);
    // A missing end is no wildcard; it matches only an entry without one.
    EXPECT_TRUE(file.remove(Exception{"t", "~/.ssh", std::nullopt}, kNow));
    EXPECT_EQ(file.exceptions(kNow).size(), 1u);
    EXPECT_TRUE(file.remove(Exception{"t", "~/.ssh", kNow + 100}, kNow));
    EXPECT_TRUE(file.exceptions(kNow).empty());
    EXPECT_EQ(onDisk()["exceptions"], json::array());
}

TEST_F(ProtectionSettingsFileTest, AFailedWriteIsReportedAndNotPosted) {
    // A folder can't be created beneath a regular file, so each write through this path fails.
    test::writeFile(dir / "Blocked", "a file where a folder should be");
    ProtectionSettingsFile blocked(dir / "Blocked/protection.json",
                                   [this](const std::string& name, const std::string&) { posts.push_back(name); });
    EXPECT_FALSE(blocked.setEnabled(true));
    EXPECT_FALSE(blocked.setAsk(true));
    EXPECT_FALSE(blocked.allow("t", "~/.ssh", std::nullopt, kNow, ESGrantScope::all));
    EXPECT_TRUE(posts.empty());
    // The failed setEnabled(true) must leave no trace in memory either.
    EXPECT_FALSE(blocked.isEnabled());
}

TEST_F(ProtectionSettingsFileTest, ExceptionIdentityAndToolNames) {
    Exception a{"t", "~/.ssh", kNow};
    Exception b{"t", "~/.ssh", std::nullopt};
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), b.id());
    // The identity is tool, a zero byte, then path: 1 + 1 + 6 = 8 characters. The length must be
    // given, or the string would end at the zero byte. The end isn't part of it, so a and b differ
    // but share an id.
    EXPECT_EQ(a.id(), std::string("t\0~/.ssh", 8));
    EXPECT_EQ((Exception{"com.anthropic.claude-code", "", {}}).toolName(), "Claude Code");
    EXPECT_EQ((Exception{"com.example.unknown", "", {}}).toolName(), "com.example.unknown");
    EXPECT_EQ(ProtectionSettingsFile::tool("Claude Code"), "com.anthropic.claude-code");
    // Lookup by name is case-sensitive and gives nothing for an unknown name, whereas toolName
    // falls back to the identifier.
    EXPECT_EQ(ProtectionSettingsFile::tool("claude code"), std::nullopt);
    EXPECT_EQ(ProtectionSettingsFile::tool("Nothing Like It"), std::nullopt);
    // An event journaled under a tool's former name allows the same tool.
    EXPECT_EQ(ProtectionSettingsFile::tool("ChatGPT (Codex)"), "com.openai.codex");
    EXPECT_EQ(ProtectionSettingsFile::tool("Codex CLI"), "com.openai.codex");
    EXPECT_EQ((Exception{"com.openai.codex", "", {}}).toolName(), "Codex CLI");
}

TEST_F(ProtectionSettingsFileTest, ZoneOfPathPrefersTheLongestMatch) {
    const std::string h = dir.path();
    // The wider zone comes first, so taking the first match would give the wrong answer for a path
    // in ~/.ssh.
    const std::vector<std::string> zones{"~", "~/.ssh"};
    struct Case {
        std::string path;
        std::vector<std::string> zones;
        std::optional<std::string> expected;
    };
    // Path and zones are compared with "~" expanded, on whole components: /.ssh-backup isn't
    // inside ~/.ssh. When two zones name the same folder, the first listed wins. The zone comes
    // back spelled as it was given, trailing slash included, and letter case counts.
    const std::vector<Case> cases{
        {h + "/.ssh/keys/id_rsa", zones, "~/.ssh"},
        {"~/.ssh/keys/id_rsa", zones, "~/.ssh"},
        {h + "/notes.txt", zones, "~"},
        {h + "/.ssh", zones, "~/.ssh"},
        {h + "/.ssh-backup/x", zones, "~"},
        {h + "/.ssh-backup/x", {"~/.ssh"}, std::nullopt},
        {h + "/Documents/a", {"~/Documents", h + "/Documents"}, "~/Documents"},
        {h + "/Documents/a", {h + "/Documents", "~/Documents"}, h + "/Documents"},
        {h + "/Documents/a", {h + "/Documents/"}, h + "/Documents/"},
        {"/etc/passwd", zones, std::nullopt},
        {h + "/X/a", {"~/x"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProtectionSettingsFile::zone(c.path, c.zones), c.expected) << c.path;
}

}  // namespace
}  // namespace quorrin
