/*
 * Turns sample records into dictionaries with asXPCDictionary and checks the keys and values that
 * come out. Each test fills a record by hand, converts it and looks at the result, so no daemon or
 * XPC connection is needed. Where a whole key set is compared, a key added to the output fails the
 * test just as a missing one does. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "daemon/Service/RecordSerialization.hpp"

namespace quorrin {
namespace {

using Dict = PlistValue::Dictionary;

// Drops the values and keeps the names in a sorted set, so a comparison depends neither on the
// order of the entries nor on their contents.
std::set<std::string> keysOf(const Dict& d) {
    std::set<std::string> out;
    for (const auto& [k, v] : d) out.insert(k);
    return out;
}

TEST(RecordSerialization, AppFlattensItsSignatureAndNestsItsListsWithoutDetectionPaths) {
    AIAppRecord app;
    // Filled by position, so reordering the signature's fields would shift these values. The first
    // seven come out as top-level keys of the app; the eighth, the path list, must not.
    app.signature = {"com.anthropic.claudefordesktop", "Claude", "Anthropic", "App native", "Chatbot conversationnel",
                     "sparkles", "Modéré", {"~/Library/Application Support/Claude"}};
    app.detectedAtPath = "/Applications/Claude.app";
    app.version = "";  // an empty optional text is still sent
    app.isRunning = true;
    app.detectionMethodRaw = "Bundle ID connu";
    // The last value, the URL, is empty here, which is why the server's expected keys below
    // include "command" but not "url".
    MCPServerRecord server{"github", "com.anthropic.claudefordesktop", "/cfg.json", "stdio (local)", "npx",
                           {"-y", "server"}, {{"GITHUB_TOKEN", "ghp_secret"}}, std::nullopt};
    app.mcpServers = {server};
    app.tccPermissions = {TCCRecord{"kTCCServiceCamera", "com.anthropic.claudefordesktop", 2, std::nullopt}};
    app.browserExtensions = {BrowserExtensionRecord{"abc", "Claude", "1.2", "chrome", "Google Chrome", "/m.json", {"claude"}}};

    Dict d = asXPCDictionary(app);
    EXPECT_EQ(keysOf(d), (std::set<std::string>{"bundleIdentifier", "name", "vendor", "kindRaw", "categoryRaw",
                                                 "iconSymbol", "defaultRiskLevelRaw", "isRunning", "detectionMethodRaw",
                                                 "mcpServers", "browserExtensions", "tccPermissions", "detectedAtPath",
                                                 "version"}));
    EXPECT_EQ(d.at("name"), PlistValue("Claude"));
    EXPECT_EQ(d.at("isRunning"), PlistValue(true));
    EXPECT_EQ(d.at("version"), PlistValue(""));

    const auto& s = *d.at("mcpServers").array()->at(0).dictionary();
    EXPECT_EQ(keysOf(s), (std::set<std::string>{"name", "sourceAppBundleId", "sourceConfigPath", "transportRaw", "args",
                                                 "env", "command"}));
    // The variable's name survives and its whole value becomes "***", so a reader can still see
    // which variables a server is given.
    EXPECT_EQ(s.at("env"), PlistValue(Dict{{"GITHUB_TOKEN", "***"}}));
    EXPECT_EQ(s.at("args"), PlistValue(PlistValue::Array{"-y", "server"}));

    const auto& t = *d.at("tccPermissions").array()->at(0).dictionary();
    EXPECT_EQ(keysOf(t), (std::set<std::string>{"service", "bundleIdentifier", "authValueRaw"}));
    EXPECT_EQ(t.at("authValueRaw").int64(), 2);

    const auto& b = *d.at("browserExtensions").array()->at(0).dictionary();
    EXPECT_EQ(keysOf(b), (std::set<std::string>{"extensionId", "name", "browserId", "browserDisplayName",
                                                 "manifestPath", "aiKeywords", "version"}));
}

TEST(RecordSerialization, AnMCPServersCredentialsLeaveMasked) {
    // Three shapes of credential: joined to its flag by "=", in the argument after its flag, and
    // inside a header, where the name stays but "Bearer" goes with the token. The "1" after
    // "--port" must come through unchanged.
    MCPServerRecord local{"db", "com.openai.codex", "/c.toml", "stdio (local)", "npx --password=pw",
                          {"-y", "srv", "--token", "abc", "--header", "Authorization: Bearer sk-1", "--port", "1"},
                          {}, std::nullopt};
    Dict d = asXPCDictionary(local);
    EXPECT_EQ(d.at("command"), PlistValue("npx --password=***"));
    EXPECT_EQ(d.at("args"), PlistValue(PlistValue::Array{"-y", "srv", "--token", "***", "--header",
                                                         "Authorization: ***", "--port", "1"}));
    // The user and password before "@" collapse into a single "***". In the query only the value
    // of api_key is masked, while x=1 stays.
    MCPServerRecord remote{"r", "a", "p", "HTTP", std::nullopt, {}, {}, "https://u:p@h/mcp?api_key=k&x=1"};
    EXPECT_EQ(asXPCDictionary(remote).at("url"), PlistValue("https://***@h/mcp?api_key=***&x=1"));
}

// An optional without a value has no key at all, whereas empty lists and an empty env are still
// sent as empty containers.
TEST(RecordSerialization, OptionalFieldsWithoutValueAreLeftOut) {
    AIAppRecord bare;
    bare.signature.bundleIdentifier = "x";
    Dict app = asXPCDictionary(bare);
    EXPECT_FALSE(app.count("detectedAtPath"));
    EXPECT_FALSE(app.count("version"));
    EXPECT_EQ(app.at("mcpServers"), PlistValue(PlistValue::Array{}));
    EXPECT_EQ(app.at("browserExtensions"), PlistValue(PlistValue::Array{}));
    EXPECT_EQ(app.at("tccPermissions"), PlistValue(PlistValue::Array{}));

    Dict server = asXPCDictionary(MCPServerRecord{"n", "a", "p", "HTTP", std::nullopt, {}, {}, "https://x"});
    EXPECT_EQ(server.at("env"), PlistValue(Dict{}));
    EXPECT_FALSE(server.count("command"));
    EXPECT_EQ(server.at("url"), PlistValue("https://x"));

    // An authorization value of 0 is set beside a date with a half second, which a double holds
    // exactly, so the equality needs no tolerance.
    Dict tcc = asXPCDictionary(TCCRecord{"s", "b", 0, 1700000000.5});
    EXPECT_EQ(tcc.at("lastModifiedEpoch"), PlistValue(1700000000.5));

    // The empty bundle identifier keeps its key, while the details, which have no value, get none
    // until they are set further down.
    ActivityEventRecord event{1700000000.25, "Claude", "sparkles", "", "Exécution process", "Claude", std::nullopt, "info"};
    Dict e = asXPCDictionary(event);
    EXPECT_EQ(keysOf(e), (std::set<std::string>{"timestampEpoch", "appName", "appIconSymbol", "bundleIdentifier",
                                                 "kindRaw", "target", "severityRaw"}));
    EXPECT_EQ(e.at("timestampEpoch"), PlistValue(1700000000.25));
    event.details = "Lancement de Claude";
    EXPECT_EQ(asXPCDictionary(event).at("details"), PlistValue("Lancement de Claude"));
}

}  // namespace
}  // namespace quorrin
