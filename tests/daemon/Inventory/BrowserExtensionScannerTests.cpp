/*
 * Builds Chromium-style user-data folders in a temporary home, scans them and compares the
 * records, the scan state and the log. The helpers below the scan are tested first: which folders
 * count as profiles and in what order, and which words mark an extension as AI. The scanner tests
 * then follow a manifest from its folder through version choice, name lookup and keyword match to
 * a record. Extensions without a keyword are left out quietly, whereas manifests that cannot be
 * read make the state partial and leave the other records in place.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "daemon/Inventory/AIKeywordMatcher.hpp"
#include "daemon/Inventory/BrowserExtensionScanner.hpp"
#include "daemon/Inventory/ChromiumProfiles.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::homeAt;
using testing::LogCapture;
using testing::TestTree;
using Words = std::vector<std::string>;

// Writes <browser user data>/<profile>/Extensions/<id>/<version>/manifest.json.
std::string addExtension(const TestTree& tree, const std::string& userData, const std::string& profile,
                         const std::string& id, const std::string& version, const std::string& manifest) {
    // The scanner looks for this exact nesting, with the manifest one level below the version
    // folder.
    return tree.write("home/.config/" + userData + "/" + profile + "/Extensions/" + id + "/" +
                          version + "/manifest.json",
                      manifest);
}

// The rest of the name must be one whole number with at most one sign, so "+3" sorts as 3 while
// "+-4", "x" and "2 copy" drop out. Sorting is by value, which puts 2 before 10. "default" fails
// on its case.
TEST(ChromiumProfiles, DefaultThenNumberedProfilesByNumber) {
    EXPECT_EQ(ChromiumProfiles::names({"Guest Profile", "Profile 10", "System Profile", "Default", "Profile 2",
                                       "Profile x", "Profile ", "Profile +3", "Profile -1", "Profile +-4", "Local State",
                                       "Profile 2 copy", "default"}),
              (Words{"Default", "Profile -1", "Profile 2", "Profile +3", "Profile 10"}));
    // Default is not added when the folder is absent.
    EXPECT_EQ(ChromiumProfiles::names({"Profile 1"}), (Words{"Profile 1"}));
}

// Matches come back in the order of the keyword list, not of the text: "Sider: ChatGPT Sidebar"
// gives chatgpt first. "chatgpt" alone does not give gpt as well, because the letters before it
// make it part of a longer word. Digits do not extend a word, so "gpt4" does match.
TEST(AIKeywordMatcher, LongKeywordsAsSubstringsShortOnesAsWholeWords) {
    struct Case {
        const char* text;
        Words expected;
    };
    const std::vector<Case> cases = {
        {"Sidebar Tool", {}},
        {"Sider: ChatGPT Sidebar", {"chatgpt", "sider"}},
        {"Summaries with AI", {"ai"}},
        {"GPT-4 helper", {"gpt"}},
        {"gpt4 for docs", {"gpt"}},
        {"OpenAI GPT", {"openai", "gpt"}},
        {"chatgpt", {"chatgpt"}},
        {"a.i. notes", {}},
        {"Local LLM runner", {"llm"}},
        {"aié and ai\u0301", {}},  // letters and marks extend a word
        {"Stable Diffusion Studio", {"stable diffusion"}},
        {"Outil d'INTELLIGENCE ARTIFICIELLE", {"intelligence artificielle"}},
        {"ÉCRIRE AVEC L'AI", {"ai"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AIKeywordMatcher::match(c.text), c.expected) << c.text;
    EXPECT_TRUE(AIKeywordMatcher::containsWord("ai", "ai"));
    EXPECT_FALSE(AIKeywordMatcher::containsWord("ai", "AI"));  // the caller lower-cases
}

// A home without browsers is a finished scan with nothing found, not a partial one.
TEST(BrowserExtensionScanner, NoBrowserNoRecords) {
    TestTree tree;
    auto result = BrowserExtensionScanner::scanAll(homeAt(tree));
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.state, ScanState::complete());
}

TEST(BrowserExtensionScanner, ProfilesVersionsAndLocalisedNames) {
    TestTree tree;
    const std::string chrome = "google-chrome";
    // Profile order decides which copy of an extension is kept.
    addExtension(tree, chrome, "Profile 2", "ext", "1.0_0", R"({"name": "Perplexity two", "version": "2"})");
    // Sorted as text, "Profile 10" would come before "Profile 2" and its copy would win. The
    // expected name "Perplexity two" shows that the number decides.
    addExtension(tree, chrome, "Profile 10", "ext", "1.0_0", R"({"name": "Perplexity ten", "version": "10"})");
    addExtension(tree, chrome, "Profile 10", "ten-only", "1.0_0", R"({"name": "Merlin", "version": "1"})");
    // The newest version by numeric order.
    addExtension(tree, chrome, "Profile 2", "versions", "1.9.2_0", R"({"name": "Copilot old"})");
    // 1.10.0 beats 1.9.2 because 10 is greater than 9; compared as text, the older one would win.
    addExtension(tree, chrome, "Profile 2", "versions", "1.10.0_0", R"({"name": "Copilot new"})");
    // A name that resolves to an empty message falls back to the folder name.
    addExtension(tree, chrome, "Profile 2", "gpt-tools", "1_0", R"({"name": "__MSG_n__", "default_locale": "de"})");
    // The key is "N" while the manifest asks for "n", so message names are matched without regard
    // to case. The message is empty, the folder name "gpt-tools" takes over, and that name
    // supplies the keyword that keeps the extension.
    tree.write("home/.config/google-chrome/Profile 2/Extensions/gpt-tools/1_0/_locales/de/messages.json",
               R"({"N": {"message": ""}})");
    // An unresolved reference keeps its text; a description can carry the keyword.
    addExtension(tree, chrome, "Profile 2", "msg", "3_0",
                 R"({"name": "__MSG_missing__", "description": "__MSG_desc__", "version": "3"})");
    // This manifest names no default locale, and its messages are found under "en". "missing" is
    // not among them, so that reference stays as written.
    tree.write("home/.config/google-chrome/Profile 2/Extensions/msg/3_0/_locales/en/messages.json",
               R"({"desc": {"message": "Ask Claude"}, "other": {"message": "x"}})");
    // Not AI, hidden, or not an extension folder at all.
    addExtension(tree, chrome, "Profile 2", "plain", "1_0", R"({"name": "Tab Sorter", "description": "Sidebar tabs"})");
    addExtension(tree, chrome, "Profile 2", ".hidden", "1_0", R"({"name": "ChatGPT hidden"})");
    // A plain file and a folder without versions are passed over; neither counts as unreadable, as
    // the complete state below shows.
    tree.write("home/.config/google-chrome/Profile 2/Extensions/Temp", "file");
    tree.mkdir("home/.config/google-chrome/Profile 2/Extensions/no-versions");

    auto result = BrowserExtensionScanner::scanAll(homeAt(tree));
    EXPECT_EQ(result.state, ScanState::complete());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : result.items) got.emplace_back(r.extensionId, r.name);
    // Records follow profile order and then the extension's folder name, so the ones from Profile
    // 10 come last. "ext" appears once although two profiles hold it.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"ext", "Perplexity two"},
                                                                     {"gpt-tools", "gpt-tools"},
                                                                     {"msg", "__MSG_missing__"},
                                                                     {"versions", "Copilot new"},
                                                                     {"ten-only", "Merlin"}}));
    // The name stayed an unresolved reference, so the keyword can only have come from the
    // description, "Ask Claude".
    EXPECT_EQ(result.items[2].aiKeywords, (Words{"claude"}));
    EXPECT_EQ(result.items[3].manifestPath,
              tree.path("home/.config/google-chrome/Profile 2/Extensions/versions/1.10.0_0/manifest.json"));
    // The manifest gives no version, and the folder name "1.10.0_0" is not used in its place.
    EXPECT_EQ(result.items[3].version, std::nullopt);
    EXPECT_EQ(result.items[0].browserId, "chrome");
    EXPECT_EQ(result.items[0].browserDisplayName, "Google Chrome");
}

TEST(BrowserExtensionScanner, ManifestsWithCommentsReadAsTheBrowserReadsThem) {
    TestTree tree;
    addExtension(tree, "google-chrome", "Default", "commented", "1_0",
                 "{\n  // the browser allows comments\n  \"name\": \"Claude\", /* here too */ \"version\": \"1\"\n}\n");
    // The other checks still hold once the comments are gone.
    addExtension(tree, "google-chrome", "Default", "typed", "1_0", "{ // comment\n \"name\": \"AI\", \"version\": 2}");
    // The comma between the two entries is missing, so the text is still not JSON after the
    // comment is removed.
    addExtension(tree, "google-chrome", "Default", "broken", "1_0", "{ // comment\n \"name\": \"AI\" \"version\"}");
    auto result = BrowserExtensionScanner::scanAll(homeAt(tree));
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].extensionId, "commented");
    EXPECT_EQ(result.items[0].version, "1");
    // "typed" fails on a version that is a number. Two failures in one profile name that profile
    // once.
    EXPECT_EQ(result.state,
              ScanState::partial("Extensions illisibles : Google Chrome — Default", {{"Google Chrome", {"Default"}}}));
}

// What an extension may reach, from its manifest: Manifest V3's host list, Manifest V2's
// sites among its permissions; anything else in those keys is no permission.
TEST(BrowserExtensionScanner, WhatAnExtensionMayReach) {
    // Three manifests, each mixing usable entries with ones to drop. None of them makes the scan
    // partial, unlike a version of the wrong type.
    TestTree tree;
    addExtension(tree, "google-chrome", "Default", "v3", "1_0",
                 R"({ "name": "Claude", "permissions": ["tabs", "scripting", {"x": "nested"}, 3, "tabs"],
                      "host_permissions": ["<all_urls>"], "author": "Anthropic" })");
    // An author given as an object names no maker, and does not make the manifest unreadable.
    addExtension(tree, "google-chrome", "Default", "v2", "1_0",
                 R"({ "name": "ChatGPT Sidebar", "permissions": ["activeTab", "https://chat.openai.com/*", "<all_urls>"],
                      "author": {"email": "dev@example.com"} })");
    // A key given twice: the last value wins, a text there is no list.
    addExtension(tree, "google-chrome", "Default", "odd", "1_0",
                 R"({ "name": "Gemini Notes", "permissions": ["tabs"], "permissions": "tabs",
                      "host_permissions": [["https://a/*"]] })");
    auto result = BrowserExtensionScanner::scanAll(homeAt(tree));
    ASSERT_EQ(result.items.size(), 3u);
    // The map holds pointers into result.items, so that vector must stay alive and unchanged while
    // the map is in use.
    std::map<std::string, const BrowserExtensionRecord*> byId;
    for (const auto& r : result.items) byId[r.extensionId] = &r;
    // The object and the number are dropped, the second "tabs" is merged with the first, and the
    // order of the manifest is kept.
    EXPECT_EQ(byId.at("v3")->permissions, (Words{"tabs", "scripting"}));
    EXPECT_EQ(byId.at("v3")->hostPermissions, (Words{"<all_urls>"}));
    EXPECT_EQ(byId.at("v2")->permissions, (Words{"activeTab"}));
    // Site patterns listed among the permissions move to the host list, leaving "activeTab" alone
    // in the other.
    EXPECT_EQ(byId.at("v2")->hostPermissions, (Words{"https://chat.openai.com/*", "<all_urls>"}));
    // The later "permissions" value is a text and replaces the earlier list, so "tabs" is gone
    // too. The host entry is a list inside a list and is dropped.
    EXPECT_TRUE(byId.at("odd")->permissions.empty());
    EXPECT_TRUE(byId.at("odd")->hostPermissions.empty());
    EXPECT_EQ(byId.at("v3")->author, "Anthropic");
    EXPECT_EQ(byId.at("v2")->author, std::nullopt);
    EXPECT_EQ(result.state, ScanState::complete());
    // Carried to the app.
    auto back = BrowserExtensionRecord::fromJSON(byId.at("v3")->toJSON());
    ASSERT_TRUE(back);
    // Comparing whole records means that a field lost on the way through JSON fails here.
    EXPECT_EQ(*back, *byId.at("v3"));
}

// Collects different ways for a read to fail, spread over four browsers: cut-off JSON, a missing
// name, a wrong type, a folder in the manifest's place, an oversized file and a user-data link
// that points at itself. Chrome has no failure and so must not be named in the state.
TEST(BrowserExtensionScanner, UnreadableManifestsMakeTheirBrowserPartialAndLoseNothingElse) {
    TestTree tree;
    LogCapture logs;
    addExtension(tree, "google-chrome", "Default", "chrome-ai", "1_0", R"({"name": "Gemini helper"})");
    addExtension(tree, "BraveSoftware/Brave-Browser", "Default", "good", "1_0", R"({"name": "Claude"})");
    addExtension(tree, "BraveSoftware/Brave-Browser", "Default", "bad-json", "1_0", R"({"name": "Claude",)");
    addExtension(tree, "BraveSoftware/Brave-Browser", "Profile 1", "no-name", "1_0", R"({"version": "1"})");
    addExtension(tree, "BraveSoftware/Brave-Browser", "Profile 1", "typed", "1_0", R"({"name": "AI", "version": 2})");
    // A NUL byte after the object is not the end of the text.
    addExtension(tree, "BraveSoftware/Brave-Browser", "Profile 1", "nul", "1_0",
                 std::string(R"({"name": "Claude"})") + '\0' + R"({"name": "ChatGPT"})");
    // A folder that bears the manifest's name exists but cannot be read as a file, so it counts as
    // unreadable and not as absent.
    tree.mkdir("home/.config/BraveSoftware/Brave-Browser/Profile 1/Extensions/dir/1_0/manifest.json");
    // The JSON itself is well formed; the padding of 8 MiB of blanks is what makes the manifest be
    // refused.
    tree.write("home/.config/BraveSoftware/Brave-Browser/Profile 1/Extensions/big/1_0/manifest.json",
               "{\"name\": \"ChatGPT\", \"pad\": \"" + std::string(8 * 1024 * 1024, ' ') + "\"}");
    // A user-data folder that cannot be listed.
    tree.symlink(tree.path("home/.config/microsoft-edge"),
                 "home/.config/microsoft-edge");
    // A browser of one profile is named alone.
    tree.write("home/.config/opera/Extensions/bad/1_0/manifest.json", "{");

    auto result = BrowserExtensionScanner::scanAll(homeAt(tree));
    // Brave lists its two profiles. Edge has none to list because its folder could not be opened,
    // and Opera keeps its extensions directly under the user-data folder, so both appear by
    // browser name alone.
    EXPECT_EQ(result.state,
              ScanState::partial("Extensions illisibles : Brave Browser — Default, Profile 1 · Microsoft Edge · Opera",
                                 {{"Brave Browser", {"Default", "Profile 1"}}, {"Microsoft Edge", {}}, {"Opera", {}}}));
    std::vector<std::string> ids;
    for (const auto& r : result.items) ids.push_back(r.extensionId + "@" + r.browserId);
    // The readable extension in Brave's Default profile survives the broken one beside it.
    EXPECT_EQ(ids, (Words{"chrome-ai@chrome", "good@brave"}));
    // One line is logged per profile, though it names only the browser. This one is for Default,
    // with one good and one broken manifest.
    EXPECT_TRUE(logs.contains("browser.scanner", "[browser] Brave Browser : 1 extensions, 1 IA détectée(s), 1 illisible(s)"));
    // Profile 1 accounts for all five: no-name, typed, nul, dir and big. Unreadable manifests are
    // not included in the extension count.
    EXPECT_TRUE(logs.contains("browser.scanner", "[browser] Brave Browser : 0 extensions, 0 IA détectée(s), 5 illisible(s)"));
    EXPECT_TRUE(logs.contains("browser.scanner", "[browser] Microsoft Edge : dossier des profils illisible"));
}

}  // namespace
}  // namespace quorrin
