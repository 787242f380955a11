// Scan records: JSON round trips and reading rules, identities, MCP summaries.
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/AIAppRecord.hpp"

namespace quorrin {
namespace {

using nlohmann::json;

MCPServerRecord localServer() {
    return MCPServerRecord{.name = "files",
                           .sourceAppBundleId = "com.anthropic.claude-code",
                           .sourceConfigPath = "/Users/u/.claude.json",
                           .transportRaw = "stdio (local)",
                           .command = "npx",
                           .args = {"-y", "@mcp/files"},
                           .env = {{"API_KEY", "sk-secret"}, {"DEBUG", "1"}},
                           .url = std::nullopt};
}

AIAppRecord fullApp() {
    return AIAppRecord{
        .signature = {.bundleIdentifier = "com.anthropic.claudefordesktop",
                      .name = "Claude",
                      .vendor = "Anthropic",
                      .kindRaw = "App native",
                      .categoryRaw = "Chatbot conversationnel",
                      .iconSymbol = "sparkles",
                      .defaultRiskLevelRaw = "Modéré",
                      .detectionPaths = {"~/.claude", "~/Library/Application Support/Claude"}},
        .detectedAtPath = "/Applications/Claude.app",
        .version = "1.2.3",
        .isRunning = true,
        .detectionMethodRaw = "Bundle ID connu",
        .mcpServers = {localServer(),
                       MCPServerRecord{.name = "remote",
                                       .sourceAppBundleId = "x",
                                       .sourceConfigPath = "/c.json",
                                       .transportRaw = "HTTP",
                                       .url = "https://mcp.example.com/v1?token=abc"}},
        .browserExtensions = {BrowserExtensionRecord{.extensionId = "abcdef",
                                                     .name = "AI Helper",
                                                     .version = "2.0",
                                                     .browserId = "chrome",
                                                     .browserDisplayName = "Google Chrome",
                                                     .manifestPath = "/m/manifest.json",
                                                     .aiKeywords = {"ai", "gpt"}}},
        .tccPermissions = {TCCRecord{.service = "kTCCServiceMicrophone",
                                     .bundleIdentifier = "com.anthropic.claudefordesktop",
                                     .authValueRaw = 2,
                                     .lastModifiedEpoch = 1700000000.25}},
    };
}

AIAppRecord sparseApp() {
    AIAppRecord r = fullApp();
    r.detectedAtPath.reset();
    r.version.reset();
    r.mcpServers.clear();
    r.browserExtensions = {BrowserExtensionRecord{.extensionId = "e", .browserId = "arc"}};
    r.tccPermissions = {TCCRecord{.service = "s", .bundleIdentifier = "b", .authValueRaw = 0}};
    return r;
}

TEST(ScanRecords, EveryRecordRoundTripsThroughJSONText) {
    for (const AIAppRecord& app : {fullApp(), sparseApp()}) {
        // Through text, so numbers and escapes take the trip too.
        auto back = AIAppRecord::fromJSON(json::parse(app.toJSON().dump()));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, app);
        EXPECT_EQ(back->hashValue(), app.hashValue());
    }
    for (const auto& server : fullApp().mcpServers) EXPECT_EQ(MCPServerRecord::fromJSON(server.toJSON()), server);
    const auto ext = fullApp().browserExtensions[0];
    EXPECT_EQ(BrowserExtensionRecord::fromJSON(ext.toJSON()), ext);
    const auto tcc = fullApp().tccPermissions[0];
    EXPECT_EQ(TCCRecord::fromJSON(tcc.toJSON()), tcc);
    EXPECT_EQ(AIAppSignature::fromJSON(fullApp().signature.toJSON()), fullApp().signature);
}

TEST(ScanRecords, AbsentOptionalsWriteNoKey) {
    MCPServerRecord bare = localServer();
    bare.command.reset();
    EXPECT_EQ(bare.toJSON().size(), 6u);
    EXPECT_FALSE(bare.toJSON().contains("command"));
    EXPECT_FALSE(bare.toJSON().contains("url"));

    const json app = sparseApp().toJSON();
    EXPECT_FALSE(app.contains("detectedAtPath"));
    EXPECT_FALSE(app.contains("version"));
    EXPECT_FALSE(app["browserExtensions"][0].contains("version"));
    EXPECT_FALSE(app["tccPermissions"][0].contains("lastModifiedEpoch"));
    EXPECT_TRUE(app["tccPermissions"][0]["authValueRaw"].is_number_integer());
    EXPECT_EQ(fullApp().toJSON()["tccPermissions"][0]["lastModifiedEpoch"].get<double>(), 1700000000.25);
}

TEST(ScanRecords, OptionalKeysReadAbsentWhenNullOrMistyped) {
    json j = fullApp().toJSON();
    j["version"] = nullptr;
    j["detectedAtPath"] = 42;  // wrong type: takes the default
    j["mcpServers"][0]["command"] = nullptr;
    j["mcpServers"][1]["url"] = json::array();
    j["browserExtensions"][0]["version"] = false;
    j["tccPermissions"][0]["lastModifiedEpoch"] = "yesterday";
    j["unknownKey"] = "ignored";
    auto r = AIAppRecord::fromJSON(j);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->version);
    EXPECT_FALSE(r->detectedAtPath);
    EXPECT_FALSE(r->isInstalled());
    EXPECT_FALSE(r->mcpServers[0].command);
    EXPECT_FALSE(r->mcpServers[1].url);
    EXPECT_FALSE(r->browserExtensions[0].version);
    EXPECT_FALSE(r->tccPermissions[0].lastModifiedEpoch);
}

TEST(ScanRecords, MissingOrMistypedRequiredKeyFailsTheWholeRecord) {
    struct Case {
        const char* what;
        std::function<void(json&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no tccPermissions", [](json& j) { j.erase("tccPermissions"); }},
        {"isRunning as text", [](json& j) { j["isRunning"] = "true"; }},
        {"null required", [](json& j) { j["detectionMethodRaw"] = nullptr; }},
        {"signature lacks name", [](json& j) { j["signature"].erase("name"); }},
        {"detection path not text", [](json& j) { j["signature"]["detectionPaths"].push_back(3); }},
        {"server args not a list", [](json& j) { j["mcpServers"][0]["args"] = "-y"; }},
        {"env value not text", [](json& j) { j["mcpServers"][0]["env"]["DEBUG"] = 1; }},
        {"authValueRaw fractional", [](json& j) { j["tccPermissions"][0]["authValueRaw"] = 2.5; }},
        {"authValueRaw too large", [](json& j) { j["tccPermissions"][0]["authValueRaw"] = UINT64_MAX; }},
        {"extension keywords missing", [](json& j) { j["browserExtensions"][0].erase("aiKeywords"); }},
        {"not an object", [](json& j) { j = json::array(); }},
    };
    for (const auto& c : cases) {
        json j = fullApp().toJSON();
        c.spoil(j);
        EXPECT_FALSE(AIAppRecord::fromJSON(j)) << c.what;
    }
}

// The app reads what the daemon sends with the record's own table: every field comes back
// but what stays with the daemon (the detection paths, an extension's author, the servers'
// credentials, masked).
TEST(ScanRecords, TheDaemonsDictionaryReadsBackAsTheRecordItSends) {
    AIAppRecord app = fullApp();
    app.browserExtensions[0].author = "Someone";
    app.browserExtensions[0].profiles = {"Default", "Travail"};
    const auto read = AIAppRecord::from(PlistValue(app.dictionary()));
    ASSERT_TRUE(read);
    AIAppRecord expected = app;
    expected.signature.detectionPaths.clear();
    expected.browserExtensions[0].author.reset();
    for (auto& server : expected.mcpServers) server = server.masked();
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(read->mcpServers[0].env.at("API_KEY"), "***");
}

TEST(ScanRecords, IdentitiesAndDerivedValues) {
    const AIAppRecord app = fullApp();
    EXPECT_EQ(app.id(), "com.anthropic.claudefordesktop");
    EXPECT_EQ(app.mcpServers[0].id(), "com.anthropic.claude-code|files");
    EXPECT_EQ(app.browserExtensions[0].id(), "chrome|abcdef");
    EXPECT_EQ(app.tccPermissions[0].id(), "com.anthropic.claudefordesktop|kTCCServiceMicrophone");

    for (auto [value, granted] : std::vector<std::pair<int, bool>>{{3, true}, {2, true}, {1, false}, {0, false}}) {
        EXPECT_EQ((TCCRecord{.authValueRaw = value}.isGranted()), granted) << value;
    }
    AIAppRecord running = sparseApp();
    running.isRunning = true;
    EXPECT_FALSE(running.isInstalled());
}

TEST(ScanRecords, EqualityIgnoresEnvOrderButNotArgsOrder) {
    MCPServerRecord a = localServer();
    MCPServerRecord b = localServer();
    b.env.clear();
    b.env["DEBUG"] = "1";
    b.env["API_KEY"] = "sk-secret";
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MCPServerRecord>{}(a), std::hash<MCPServerRecord>{}(b));
    std::unordered_set<MCPServerRecord> set{a, b};
    EXPECT_EQ(set.size(), 1u);

    b.args = {"@mcp/files", "-y"};
    EXPECT_NE(a, b);
}

TEST(MCPServerRecord, SummariesForCommandsAndUnknown) {
    struct Case {
        std::vector<std::string> args;
        std::string summary, logSummary;
    };
    const std::vector<Case> cases = {
        {{"-y", "pkg"}, "stdio://npx -y pkg", "stdio://npx (2 arguments)"},
        {{"--token=secret"}, "stdio://npx --token=secret", "stdio://npx (1 argument)"},
        {{}, "stdio://npx", "stdio://npx"},
    };
    for (const auto& c : cases) {
        MCPServerRecord r{.name = "n", .command = "npx", .args = c.args};
        EXPECT_EQ(r.summary(), c.summary);
        EXPECT_EQ(r.logSummary(), c.logSummary);
    }
    MCPServerRecord unknown{.name = "n", .args = {"ignored"}};
    EXPECT_EQ(unknown.summary(), "(inconnu)");
    EXPECT_EQ(unknown.logSummary(), "(inconnu)");
}

TEST(MCPServerRecord, LogSummaryOfAURLKeepsOnlySchemeHostAndPort) {
    struct Case {
        std::string url, logSummary;
    };
    const std::vector<Case> cases = {
        {"https://user:pw@mcp.example.com:8443/v1/sse?key=abc#frag", "https://mcp.example.com:8443"},
        {"https://mcp.example.com/t/sk-live-1234567890/mcp", "https://mcp.example.com"},
        {"http://[::1]:3000/mcp", "http://[::1]:3000"},
        {"wss://host?token=x", "wss://host"},
        {"mailto:someone@example.com", "mailto:"},
        {"not a url", "(url illisible)"},
        {"/relative/path/with/secret", "(url illisible)"},
        {"http://host:port/", "(url illisible)"},
        {"http://[::1/", "(url illisible)"},
        {"", "(url illisible)"},
    };
    for (const auto& c : cases) {
        // The URL wins over a command, in both forms.
        MCPServerRecord r{.name = "n", .command = "npx", .args = {"a"}, .url = c.url};
        EXPECT_EQ(r.summary(), c.url);
        EXPECT_EQ(r.logSummary(), c.logSummary) << c.url;
    }
}

TEST(MCPServerRecord, MaskedEnvKeepsNamesOnly) {
    EXPECT_TRUE(MCPServerRecord{}.maskedEnv().empty());
    const std::map<std::string, std::string> expected{{"API_KEY", "***"}, {"DEBUG", "***"}};
    EXPECT_EQ(localServer().maskedEnv(), expected);
}

}  // namespace
}  // namespace quorrin
