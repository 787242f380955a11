#include <gtest/gtest.h>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "daemon/Inventory/RealAppScanner.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::FixtureMac;
using testing::LogCapture;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

const AIAppRecord& recordFor(const ScanReport& report, const std::string& id) {
    for (const auto& r : report.records)
        if (r.id() == id) return r;
    throw std::runtime_error("no record " + id);
}

std::vector<std::string> serverNames(const AIAppRecord& r) {
    std::vector<std::string> out;
    for (const auto& s : r.mcpServers) out.push_back(s.name);
    return out;
}

TEST(RealAppScanner, FixtureMacGivesTheWholeInventory) {
    FixtureMac mac;
    LogCapture logs;
    RealAppScanner scanner(mac.env);
    EXPECT_EQ(scanner.identifier(), "RealAppScanner");
    ScanReport report = scanner.scanReport();

    // One record per catalogue row, in catalogue order, then one agent.
    ASSERT_EQ(report.records.size(), 31u);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(report.records[i].signature, AIAppCatalog::entries()[i]);

    // The first application folder wins over the user's own copy.
    const AIAppRecord& claude = report.records[0];
    EXPECT_EQ(claude.detectedAtPath, mac.tree.path("root/Applications/Claude.app"));
    EXPECT_EQ(claude.version, "0.14.1");
    EXPECT_EQ(claude.detectionMethodRaw, "Scan du système de fichiers");
    EXPECT_FALSE(claude.isRunning);
    EXPECT_EQ(serverNames(claude), (Args{"calendar", "weather", "Filesystem"}));
    ASSERT_EQ(claude.tccPermissions.size(), 2u);
    EXPECT_EQ(claude.tccPermissions[0],
              (TCCRecord{"kTCCServiceMicrophone", "com.anthropic.claudefordesktop", 2, 1700000000.5}));
    EXPECT_EQ(claude.tccPermissions[1].service, "kTCCServiceSystemPolicyDocumentsFolder");
    EXPECT_EQ(claude.tccPermissions[1].authValueRaw, 3);

    // Commented JSON with trailing commas reads normally.
    const auto& weather = claude.mcpServers[1];
    EXPECT_EQ(weather.command, "uvx");
    EXPECT_EQ(weather.args, (Args{"weather-mcp", "--units", "metric"}));
    EXPECT_EQ(weather.env, (Env{{"API_KEY", "wk-fixture"}, {"PORT", "8080"}, {"VERBOSE", "true"}}));
    EXPECT_EQ(claude.mcpServers[0].transportRaw, "SSE");

    const std::string extension = mac.appSupport("Claude/Claude Extensions/filesystem");
    EXPECT_EQ(claude.mcpServers[2],
              (MCPServerRecord{"Filesystem", "com.anthropic.claudefordesktop", extension + "/manifest.json",
                               "stdio (local)", "node",
                               Args{extension + "/server/index.js", "/Users/me/Documents", "/Users/me/Desktop",
                                    "--mode=strict"},
                               Env{{"HOME_HINT", extension}, {"LIMIT", "25"}}, std::nullopt}));

    // A binary information file in the user's Applications folder; a running app.
    const AIAppRecord& chatgpt = report.records[1];
    EXPECT_EQ(chatgpt.detectedAtPath, mac.tree.path("home/Applications/ChatGPT.app"));
    EXPECT_EQ(chatgpt.version, "1.2025.1");
    EXPECT_TRUE(chatgpt.isRunning);
    EXPECT_EQ(chatgpt.tccPermissions,
              (std::vector<TCCRecord>{{"kTCCServiceScreenCapture", "com.openai.chat", 2, std::nullopt}}));

    // Found one sub-folder down; its version is not a string.
    const AIAppRecord& raycast = recordFor(report, "com.raycast.macos");
    EXPECT_EQ(raycast.detectedAtPath, mac.tree.path("root/Applications/Utilities/Raycast.app"));
    EXPECT_EQ(raycast.version, std::nullopt);

    // Found through configuration folders: a configuration, not an installed program.
    const AIAppRecord& codex = recordFor(report, "com.openai.codex");
    EXPECT_EQ(codex.detectedAtPath, mac.home() + "/.codex");
    EXPECT_EQ(codex.version, std::nullopt);
    EXPECT_EQ(codex.detectionMethodRaw, "Configuration trouvée");
    EXPECT_EQ(serverNames(codex), (Args{"github", "docs.internal", "local-files"}));
    const AIAppRecord& claudeCode = recordFor(report, "com.anthropic.claude-code");
    EXPECT_EQ(claudeCode.detectedAtPath, mac.home() + "/.claude.json");
    EXPECT_EQ(serverNames(claudeCode), (Args{"memory", "db (site)"}));
    EXPECT_EQ(claudeCode.mcpServers[1].transportRaw, "HTTP");

    // Not found: known by identifier only; the unparsable Cursor file gives no server.
    const AIAppRecord& cursor = recordFor(report, "com.todesktop.230313mzl4w4u92");
    EXPECT_FALSE(cursor.isInstalled());
    EXPECT_EQ(cursor.detectionMethodRaw, "Bundle ID connu");
    EXPECT_TRUE(cursor.mcpServers.empty());

    // Chrome and Brave hold the same AI extension: one agent, Chrome's occurrence first,
    // read from the newest version folder with its name resolved from the messages file.
    const AIAppRecord& agent = report.records[30];
    const std::string id = "fcoeoabgfenejglbffodgkkbkcdhcgfn";
    const std::string chromeManifest = mac.appSupport("Google/Chrome/Default/Extensions/" + id + "/1.10.0_0/manifest.json");
    const std::string braveManifest =
        mac.appSupport("BraveSoftware/Brave-Browser/Default/Extensions/" + id + "/1.10.0_0/manifest.json");
    AIAppRecord expectedAgent;
    expectedAgent.signature = AIAppSignature{"browser-extension:" + id, "Claude", "Anthropic", "Agent navigateur",
                                             "Agent navigateur", "puzzlepiece.extension.fill", "Modéré", {}};
    expectedAgent.detectedAtPath = chromeManifest;
    expectedAgent.version = "1.10.0";
    expectedAgent.detectionMethodRaw = "Manifest d'extension";
    expectedAgent.browserExtensions = {
        {id, "Claude", "1.10.0", "chrome", "Google Chrome", chromeManifest, {"claude", "ai"}, {"Default", "Profile 1"},
         {}, {"sidePanel", "tabs"}},
        {id, "Claude", "1.10.0", "brave", "Brave Browser", braveManifest, {"claude"}, {"Default"}},
    };
    EXPECT_EQ(agent, expectedAgent);

    EXPECT_EQ(report.states, (std::map<ScanSource, ScanState>{
                                 {ScanSource::tcc, ScanState::complete()},
                                 {ScanSource::browserExtensions, ScanState::complete()},
                                 {ScanSource::mcp, ScanState::partial("Extensions Claude illisibles : 1 ; "
                                                                      "Configuration MCP de Cursor illisible")},
                             }));

    EXPECT_TRUE(logs.contains("scanner", "[scanner] scan() start (catalogue v4, 30 signatures connues)"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] répertoire ignoré (inaccessible): " +
                                             mac.tree.path("root/System/Applications")));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] filesystem: 6 applications indexées (.app dans 3 répertoires + "
                                         "dossiers de configuration)"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] scan() done (30 records, 5 installées, 1 en cours d'exécution, "
                                         "8 serveurs MCP, 3 permissions TCC)"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] extensions IA navigateur : 2 occurrence(s) regroupée(s) en 1 "
                                         "extension(s) unique(s)"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner]    └─ Claude v1.10.0 dans [Google Chrome, Brave Browser]"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] détectée: Claude Desktop (com.anthropic.claudefordesktop) v0.14.1 · 3 MCP · 2 TCC"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner] détectée: ChatGPT (com.openai.chat) v1.2025.1 · en cours d'exécution · 1 TCC"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner]    └─ MCP weather [stdio (local)]: stdio://uvx (3 arguments)"));
    EXPECT_TRUE(logs.contains("scanner", "[scanner]    └─ TCC kTCCServiceMicrophone (auth=2)"));
    EXPECT_TRUE(logs.contains("tcc.scanner", "[tcc] TCC.db lu : 4 lignes accordées, 3 retenues pour 2 bundle(s), 0 illisible(s)"));

    // Server addresses and arguments may hold credentials: none of it reaches the log.
    for (const char* secret : {"pw@", "key=abc", "token=sekret", "/docs", "wk-fixture", "ghp_fixture", "--units",
                               "/Users/me/Documents", "server-memory"}) {
        EXPECT_FALSE(logs.mentions(secret)) << secret;
    }
}

TEST(RealAppScanner, ScanIsTheReportsRecordsAndStatesHoldAllThreeSources) {
    testing::TestTree empty;
    ScanEnvironment env = ScanEnvironment::rootedAt(empty.path("root"), empty.path("home"));
    RealAppScanner scanner(env);
    ScanReport report = scanner.scanReport();
    ASSERT_EQ(report.records.size(), 30u);
    for (const auto& r : report.records) {
        EXPECT_FALSE(r.isInstalled());
        EXPECT_EQ(r.detectionMethodRaw, "Bundle ID connu");
    }
    EXPECT_EQ(report.states.size(), 3u);
    EXPECT_EQ(report.states.at(ScanSource::tcc), ScanState::unavailable("Base TCC introuvable"));
    EXPECT_EQ(report.states.at(ScanSource::mcp), ScanState::complete());
    EXPECT_EQ(scanner.scan(), report.records);
}

// A tool whose program is not found but whose MCP configuration was read is detected by
// that configuration, so its servers reach the inventory (the service keeps only detected
// tools).
TEST(RealAppScanner, AReadConfigurationDetectsItsTool) {
    testing::TestTree tree;
    tree.write("home/.cursor/mcp.json",
               R"({"mcpServers": {"postgres": {"command": "npx", "args": ["postgresql://localhost/app"]}}})");
    RealAppScanner scanner(ScanEnvironment::rootedAt(tree.path("root"), tree.path("home")));
    const ScanReport report = scanner.scanReport();
    const AIAppRecord& cursor = recordFor(report, "com.todesktop.230313mzl4w4u92");
    EXPECT_TRUE(cursor.isInstalled());
    EXPECT_EQ(cursor.detectedAtPath, tree.path("home/.cursor/mcp.json"));
    EXPECT_EQ(cursor.detectionMethodRaw, "Config MCP");
    EXPECT_EQ(serverNames(cursor), (Args{"postgres"}));
    // Every server the scan found belongs to a detected tool.
    for (const auto& r : report.records) {
        if (!r.mcpServers.empty()) {
            EXPECT_TRUE(r.isInstalled()) << r.id();
        }
    }
}

// An extension's maker is its manifest's author or the catalogue's, never a word of its
// text: a client that names Copilot or Claude in its description is not Microsoft's or
// Anthropic's.
TEST(RealAppScanner, AnExtensionsMakerIsItsAuthorOrTheCataloguesNeverAWord) {
    struct Case {
        std::string id, name;
        std::vector<std::string> keywords;
        std::optional<std::string> author;
        std::string maker;
    };
    const std::vector<Case> cases = {
        {"ofpnmcalabcbjgholdjcjblkibolbppb", "Monica", {"copilot", "chatgpt", "claude"}, std::nullopt, "—"},
        {"hmkmoaldcemnpbhnmdimbpjkdfckibck", "ChatGPT Sidebar", {"chatgpt", "claude", "gemini"}, std::nullopt, "—"},
        {"fcoeoabgfenejglbffodgkkbkcdhcgfn", "Claude", {"claude", "anthropic"}, std::nullopt, "Anthropic"},
        {"difoiogjjojoaoomphldepapgpbgkhkb", "Sider", {"sider", "chatgpt"}, "VidLab", "VidLab"},
    };
    for (const auto& c : cases) {
        BrowserExtensionRecord r;
        r.extensionId = c.id;
        r.name = c.name;
        r.aiKeywords = c.keywords;
        r.author = c.author;
        EXPECT_EQ(RealAppScanner::extensionMaker(r), c.maker) << c.name;
    }
}

}  // namespace
}  // namespace quorrin
