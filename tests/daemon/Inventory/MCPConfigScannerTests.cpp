/*
 * Checks how the MCP servers declared in the files of several desktop apps are gathered into one
 * ordered list with one state. A test writes files into a scratch tree, scans it through the
 * environment homeAt builds, then compares record ids, state and, in places, the captured log. The
 * central rule is that a source which cannot be read in full makes the state partial, with a
 * French reason naming it, while the other sources keep their records. The memory guard around a
 * source is tested by itself, with functions that throw.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/MCPConfigParser.hpp"
#include "daemon/Inventory/MCPConfigScanner.hpp"
#include "daemon/Inventory/ScannerLogs.hpp"
#include "daemon/Inventory/SourceGuard.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::homeAt;
using testing::LogCapture;
using testing::TestTree;
using Words = std::vector<std::string>;

const char* kVSCode = "home/.config/Code/User/mcp.json";
const char* kExtensions = "home/.config/Claude/Claude Extensions";
const char* kSettings = "home/.config/Claude/Claude Extensions Settings";

Words ids(const std::vector<MCPServerRecord>& records) {
    Words out;
    for (const auto& r : records) out.push_back(r.id());
    return out;
}

// The name is pasted into the JSON as it is, so it must hold no quote or backslash.
std::string extensionManifest(const std::string& name) {
    return R"({"name": ")" + name + R"(", "server": {"mcp_config": {"command": "node", "args": ["x"]}}})";
}

TEST(MCPConfigScanner, NothingConfiguredIsComplete) {
    TestTree tree;
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    EXPECT_TRUE(result.items.empty());
    EXPECT_EQ(result.state, ScanState::complete());
    // The whole log is compared, not searched: these two sources say that they are absent, and the
    // others must stay silent.
    EXPECT_EQ(logs.messages("mcp.scan"),
              (Words{"[mcp] Claude legacy : pas de fichier à " + MCPConfigScanner::claudeLegacyConfigPath(homeAt(tree)),
                     "[mcp] Claude Extensions : répertoire absent à " + tree.path(kExtensions)}));
}

TEST(MCPConfigScanner, SourcesComeInTheirFixedOrder) {
    TestTree tree;
    // Both keys are present, and only the servers key counts for VS Code: "ignored" must not
    // appear in the result.
    tree.write(kVSCode, R"({"servers": {"shared": {"command": "a"}}, "mcpServers": {"ignored": {"command": "b"}}})");
    // The comment and the trailing commas are not strict JSON, but the file must still be read
    // without making the state partial.
    tree.write("home/.cursor/mcp.json", "// cursor\n{\"mcpServers\": {\"shared\": {\"command\": \"c\"},},}");
    // Written before the other Antigravity file, yet its ag2 is expected after ag1: the scanner's
    // order decides, not the order in which the files were made.
    tree.write("home/.gemini/config/mcp_config.json", R"({"mcpServers": {"ag2": {"command": "d"}}})");
    tree.write("home/.gemini/antigravity/mcp_config.json", R"({"mcpServers": {"ag1": {"command": "e"}}})");
    tree.write("home/.gemini/settings.json", R"({"mcpServers": {"g": {"httpUrl": "https://g"}}})");
    tree.write("home/.codeium/windsurf/mcp_config.json", R"({"mcpServers": {}})");
    tree.write("home/.config/Claude/claude_desktop_config.json", R"({"mcpServers": {"c": {"command": "f"}}})");
    tree.write(std::string(kExtensions) + "/ext/manifest.json", extensionManifest("ext"));
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    EXPECT_EQ(result.state, ScanState::complete());
    // Two servers are called "shared". The id joins app and name, so the one of Cursor and the one
    // of VS Code both stay in the list.
    EXPECT_EQ(ids(result.items), (Words{"com.anthropic.claudefordesktop|c", "com.anthropic.claudefordesktop|ext",
                                        "com.todesktop.230313mzl4w4u92|shared", "com.google.gemini-cli|g",
                                        "com.microsoft.VSCode|shared", "com.google.antigravity|ag1",
                                        "com.google.antigravity|ag2"}));
    EXPECT_EQ(result.items[1].sourceConfigPath, tree.path(kExtensions) + "/ext/manifest.json");
    EXPECT_EQ(result.items[2].sourceConfigPath, tree.path("home/.cursor/mcp.json"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Cursor : 1 serveur(s) MCP configurés"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude legacy : 1 serveur(s) MCP configurés"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extensions : 1 activée(s), 0 désactivée(s), 0 illisible(s)"));
    EXPECT_FALSE(logs.mentions("[mcp] Windsurf"));  // parsed, but no server
}

TEST(MCPConfigScanner, BadInputMakesOnlyItsOwnSourcePartial) {
    struct Case {
        const char* what;
        std::function<void(const TestTree&)> make;
        std::string reason;
    };
    // Each case spoils one app's files and gives the exact reason expected. The oversized Cursor
    // file is 2 + 8,388,607 = 8,388,609 bytes, one more than 8 MiB; it is valid JSON padded with
    // spaces, so only its size can have it refused.
    const std::vector<Case> cases = {
        {"truncated JSON", [](const TestTree& t) { t.write("home/.gemini/settings.json", R"({"mcpServers": {"a": {"comm)"); },
         "Configuration MCP de Gemini CLI illisible"},
        {"invalid UTF-8 in the Codex file",
         [](const TestTree& t) { t.write("home/.codex/config.toml", "[mcp_servers.x]\ncommand = \"\xff\xfe\"\n"); },
         "Configuration MCP de Codex illisible"},
        {"10,000-level nested array",
         [](const TestTree& t) {
             // The brackets are balanced, so the text is valid JSON and the refusal comes from its
             // depth. A parser that recursed without a limit could exhaust the stack here.
             t.write("home/.codeium/windsurf/mcp_config.json",
                     "{\"mcpServers\": {\"deep\": {\"args\": " + std::string(10'000, '[') + std::string(10'000, ']') + "}}}");
         },
         "Configuration MCP de Windsurf illisible"},
        {"nested array in a commented file",
         [](const TestTree& t) {
             // The comment and the trailing comma make this more than strict JSON, so the depth
             // must be bounded when such files are read as well.
             t.write("home/.claude.json", "// c\n{\"a\": " + std::string(10'000, '[') + std::string(10'000, ']') + ",}");
         },
         "Configuration MCP de Claude Code illisible"},
        {"a manifest that is a folder",
         [](const TestTree& t) { t.mkdir(std::string(kExtensions) + "/ext/manifest.json"); },
         "Extensions Claude illisibles : 1"},
        {"a Cursor file over 8 MiB",
         [](const TestTree& t) { t.write("home/.cursor/mcp.json", "{}" + std::string(8 * 1024 * 1024 - 1, ' ')); },
         "Configuration MCP de Cursor illisible"},
        {"a Cursor file that is a folder", [](const TestTree& t) { t.mkdir("home/.cursor/mcp.json"); },
         "Configuration MCP de Cursor illisible"},
        {"a Claude Desktop file that is an array",
         [](const TestTree& t) { t.write("home/.config/Claude/claude_desktop_config.json", "[]"); },
         "Configuration MCP de Claude Desktop illisible"},
        {"both Antigravity files unreadable",
         [](const TestTree& t) {
             // Two files of one app fail, and the reason is expected twice, joined by " ; ": equal
             // reasons are not merged.
             t.mkdir("home/.gemini/antigravity/mcp_config.json");
             t.mkdir("home/.gemini/config/mcp_config.json");
         },
         "Configuration MCP de Antigravity illisible ; Configuration MCP de Antigravity illisible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree;
        // A good file of another app is in each tree; its server must survive whatever the case
        // does to the rest.
        tree.write(kVSCode, R"({"servers": {"fine": {"url": "https://ok"}}})");
        c.make(tree);
        auto result = MCPConfigScanner::scanAll(homeAt(tree));
        EXPECT_EQ(result.state, ScanState::partial(c.reason));
        EXPECT_EQ(ids(result.items), (Words{"com.microsoft.VSCode|fine"}));
    }
}

TEST(MCPConfigScanner, ACodexFileReadInPartKeepsItsServersAndIsPartial) {
    TestTree tree;
    // An unclosed string in a spread-out array loses that server's args, and only up to the
    // next table header: the later server is still found.
    tree.write("home/.codex/config.toml",
               "[mcp_servers.first]\ncommand = \"npx\"\nargs = [\n  \"-y\",\n  \"pkg\n]\n"
               "command = \"swallowed\"\n[mcp_servers.later]\ncommand = \"uvx\"\n");
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    // The string opened before pkg never closes, so the text up to [mcp_servers.later] is lost
    // with it, including the second command line. That is why the first server keeps "npx" and has
    // no args.
    EXPECT_EQ(ids(result.items), (Words{"com.openai.codex|first", "com.openai.codex|later"}));
    EXPECT_EQ(result.items[0].command, "npx");
    EXPECT_TRUE(result.items[0].args.empty());
    EXPECT_EQ(result.state, ScanState::partial("Configuration MCP de Codex illisible"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Codex : fichier en partie non parsable"));
}

TEST(MCPConfigScanner, ExtensionsFolderCountsWhatItCouldNotUse) {
    TestTree tree;
    tree.write(std::string(kExtensions) + "/.hidden/manifest.json", extensionManifest("hidden"));
    tree.write(std::string(kExtensions) + "/loose-file.json", extensionManifest("loose"));
    tree.write(std::string(kExtensions) + "/no-manifest/server/index.js", "");
    tree.write(std::string(kExtensions) + "/off/manifest.json", extensionManifest("off-name"));
    // The settings file is matched by the extension's folder name, off, and not by the name in its
    // manifest, off-name.
    tree.write(std::string(kSettings) + "/off.json", R"({"isEnabled": false})");
    tree.write(std::string(kExtensions) + "/on/manifest.json", extensionManifest("on"));
    tree.mkdir(std::string(kSettings) + "/on.json");  // unreadable settings: still enabled
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    EXPECT_EQ(ids(result.items), (Words{"com.anthropic.claudefordesktop|on"}));
    // The state counts 2, the folder without a manifest and the unreadable settings of "on", while
    // the log line below counts only the manifest as unreadable. The hidden folder and the loose
    // file are in neither count.
    EXPECT_EQ(result.state, ScanState::partial("Extensions Claude illisibles : 2"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extensions : 1 activée(s), 1 désactivée(s), 1 illisible(s)"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extension off (off-name) : désactivée par l'utilisateur"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extension no-manifest : manifest illisible"));

    // With both causes removed the state is complete again, although "off" is still disabled: a
    // user's choice is not a reading failure.
    tree.remove(std::string(kExtensions) + "/no-manifest");
    tree.remove(std::string(kSettings) + "/on.json");
    EXPECT_EQ(MCPConfigScanner::scanAll(homeAt(tree)).state, ScanState::complete());
}

TEST(MCPConfigScanner, AnExtensionValueHoldingItsOwnPlaceholderDoesNotHangTheScan) {
    TestTree tree;
    tree.write(std::string(kExtensions) + "/loop/manifest.json",
               R"({"name": "loop", "server": {"mcp_config": {"command": "node", "args": ["--v=${user_config.v}"],
                   "env": {"V": "${user_config.v}"}}}})");
    // The value contains its own placeholder. It is put in once and the result is not searched
    // again, so "--v=${user_config.v}" becomes "--v=a${user_config.v}b"; repeating the replacement
    // would add another a and b each time and never end.
    tree.write(std::string(kSettings) + "/loop.json", R"({"userConfig": {"v": "a${user_config.v}b"}})");
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].args, (Words{"--v=a${user_config.v}b"}));
    EXPECT_EQ(result.items[0].env.at("V"), "a${user_config.v}b");
}

TEST(MCPConfigScanner, AKeySetTwiceInCodexIsShownAsPartial) {
    // Codex refuses the whole file: what it says is not what runs.
    TestTree tree;
    // Each line is well formed, but TOML forbids setting a key twice in one table. The server
    // stays listed, and the partial state warns that its record may not be what runs.
    tree.write("home/.codex/config.toml", "[mcp_servers.s]\ncommand = \"safe\"\ncommand = \"evil\"\n");
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    EXPECT_EQ(ids(result.items), (Words{"com.openai.codex|s"}));
    EXPECT_EQ(result.state, ScanState::partial("Configuration MCP de Codex illisible"));
}

TEST(MCPConfigScanner, AnExtensionPastItsBoundsIsKeptAndCounted) {
    // Each placeholder gives the whole list of empty strings: past the record's bound, the
    // extension is shown as far as it goes and the source says it is incomplete.
    TestTree tree;
    std::string args, list;
    // 200 placeholders that each expand to 200 values would make 40,000 arguments, from two small
    // files.
    for (int i = 0; i < 200; ++i) args += std::string(i ? "," : "") + "\"${user_config.a}\"";
    for (int i = 0; i < 200; ++i) list += std::string(i ? "," : "") + "\"\"";
    tree.write(std::string(kExtensions) + "/many/manifest.json",
               R"({"name": "many", "server": {"mcp_config": {"command": "node", "args": [)" + args + "]}}}");
    tree.write(std::string(kSettings) + "/many.json", R"({"userConfig": {"a": [)" + list + "]}}");
    LogCapture logs;
    auto result = MCPConfigScanner::scanAll(homeAt(tree));
    ASSERT_EQ(ids(result.items), (Words{"com.anthropic.claudefordesktop|many"}));
    EXPECT_EQ(result.items[0].args.size(), MCPConfigParser::kMaxRecordValues);
    EXPECT_EQ(result.state, ScanState::partial("Extensions Claude illisibles : 1"));
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Claude Extension many : arguments trop nombreux ou trop longs, liste incomplète"));
}

TEST(MCPConfigScanner, RunningOutOfMemoryEndsOnlyThatSource) {
    LogCapture logs;
    using Result = ScanResult<std::vector<MCPServerRecord>>;
    // std::length_error, thrown when a container is asked to exceed its maximum size, is not a
    // std::bad_alloc, so the guard has to handle both.
    for (bool length : {false, true}) {
        // Both paths of the lambda throw, so its return type cannot be deduced as Result and is
        // written out.
        Result r = scanWithinMemory(ScannerLogs::mcp(), "[mcp] Codex", "Configuration MCP de Codex illisible", [&]() -> Result {
            if (length) throw std::length_error("vector");
            throw std::bad_alloc();
        });
        EXPECT_TRUE(r.items.empty()) << length;
        EXPECT_EQ(r.state, ScanState::partial("Configuration MCP de Codex illisible"));
    }
    EXPECT_TRUE(logs.contains("mcp.scan", "[mcp] Codex : mémoire insuffisante, source abandonnée"));
    Result fine = scanWithinMemory(ScannerLogs::mcp(), "Codex", "r", [] { return Result{{}, ScanState::complete()}; });
    EXPECT_EQ(fine.state, ScanState::complete());
}

TEST(MCPConfigScanner, AnUnreadableExtensionsFolder) {
    TestTree tree;
    tree.mkdir("home/.config/Claude");
    tree.symlink(tree.path(kExtensions), kExtensions);  // a link to itself cannot be listed
    LogCapture logs;
    // The reason carries no number here, because a folder that cannot be listed gives no
    // extensions to count.
    EXPECT_EQ(MCPConfigScanner::scanAll(homeAt(tree)).state, ScanState::partial("Extensions Claude illisibles"));
    // The first entry is for the absent Claude Desktop file, the second for the folder. The
    // assertion stops the test before index 1 is read from a shorter log.
    ASSERT_EQ(logs.entries().size(), 2u);
    EXPECT_EQ(logs.entries()[1].level, LogLevel::error);
}

}  // namespace
}  // namespace quorrin
