/*
 * Checks how MCP configuration files become server records, from the generic form with one named
 * key to the Claude Code file with its per-project servers. It also covers the two steps those
 * parsers depend on: choosing a transport name and rendering JSON values as strings. A recurring
 * rule is leniency: a mistyped entry or field is skipped or emptied, while a text that is not a
 * JSON object gives no result at all.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/MCPConfigParser.hpp"

namespace quorrin {
namespace {

using P = MCPConfigParser;
using Env = std::map<std::string, std::string>;

std::vector<MCPServerRecord> servers(const std::string& json, const std::string& key = "mcpServers") {
    auto r = P::parseServers(json, "com.test.tool", "/home/me/.tool/mcp.json", key);
    // Turns "no result" into an empty list, so tests that must tell the two apart call
    // parseServers directly.
    return r ? *r : std::vector<MCPServerRecord>{};
}

TEST(MCPConfigParser, EntriesBecomeRecordsSortedByName) {
    auto records = servers(R"({"mcpServers": {
        "zeta": {"command": "npx", "args": ["-y", "pkg"], "env": {"TOKEN": "t"}},
        "alpha": {"serverUrl": "https://a.example/mcp"},
        "skip": "not an object",
        "bare": {}
    }})");
    // "skip" is dropped because its value is not an object; "bare" is kept although it has no
    // fields.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "alpha");
    // "serverUrl" is accepted as a spelling of the URL, and having a URL makes the transport HTTP.
    EXPECT_EQ(records[0].url, "https://a.example/mcp");
    EXPECT_EQ(records[0].transportRaw, "HTTP");
    EXPECT_EQ(records[1].name, "bare");
    EXPECT_EQ(records[1].transportRaw, "stdio (local)");
    EXPECT_FALSE(records[1].command);
    EXPECT_EQ(records[2], (MCPServerRecord{"zeta", "com.test.tool", "/home/me/.tool/mcp.json", "stdio (local)", "npx",
                                           {"-y", "pkg"}, Env{{"TOKEN", "t"}}, std::nullopt}));
}

TEST(MCPConfigParser, FieldsAreReadOneByOne) {
    auto records = servers(R"({"servers": {
        "s": {"command": "node", "args": ["a", 2], "env": {"PORT": 8080, "ON": true, "NONE": null, "LIST": ["a", "b"],
              "HALF": 0.5, "NEG": -2.0, "OBJ": {"x": 1}}},
        "u": {"url": 5, "httpUrl": "http://h/mcp", "type": "sse"},
        "w": {"url": "", "transport": "Custom-Wire"}
    }})", "servers");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].command, "node");
    EXPECT_TRUE(records[0].args.empty());  // a non-string element drops the whole list
    // Environment values of other types are rendered, not dropped: null and an object become empty
    // strings, a list is joined by spaces, and a whole number loses its decimals, so -2.0 gives
    // "-2".
    EXPECT_EQ(records[0].env, (Env{{"PORT", "8080"}, {"ON", "true"}, {"NONE", ""}, {"LIST", "a b"}, {"HALF", "0.5"},
                                   {"NEG", "-2"}, {"OBJ", ""}}));
    // "url" holds a number, so it is passed over and "httpUrl" is used.
    EXPECT_EQ(records[1].url, "http://h/mcp");
    EXPECT_EQ(records[1].transportRaw, "SSE");
    // An empty URL is kept as an empty string, not turned into an unset field. The transport name
    // is read from "transport" here and, being unknown, keeps its spelling.
    EXPECT_EQ(records[2].url, "");
    EXPECT_EQ(records[2].transportRaw, "Custom-Wire");
}

TEST(MCPConfigParser, TransportRule) {
    struct Case {
        std::optional<std::string> explicitTransport;
        bool hasURL;
        std::string expected;
    };
    // A stated transport wins over the URL, so "STDIO" with a URL is still local. Known names
    // match in any case and map to one label, an unknown one such as "grpc" passes through, and an
    // empty one counts as not stated.
    const std::vector<Case> cases = {
        {std::nullopt, false, "stdio (local)"}, {std::nullopt, true, "HTTP"},      {"", true, "HTTP"},
        {"STDIO", true, "stdio (local)"},       {"streamable-http", false, "HTTP"}, {"streamableHttp", false, "HTTP"},
        {"Sse", false, "SSE"},                   {"websocket", false, "WebSocket"}, {"grpc", true, "grpc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::inferTransport(c.explicitTransport, c.hasURL), c.expected) << c.explicitTransport.value_or("-");
}

TEST(MCPConfigParser, ClaudeCodeFileAddsProjectServersAfterTopLevelOnes) {
    auto records = P::parseClaudeCode(R"({
        "mcpServers": {"memory": {"command": "npx"}},
        "projects": {
            "/Users/me/zoo/": {"mcpServers": {"db": {"command": "pg"}}},
            "/Users/me/site": {"mcpServers": {"db": {"url": "http://localhost/mcp"}, "cache": {"command": "redis"}}},
            "/Users/me/empty": 3
        }
    })", "com.anthropic.claude-code", "/home/me/.claude.json");
    ASSERT_TRUE(records);
    std::vector<std::string> names;
    for (const auto& r : *records) names.push_back(r.name);
    // A project server is labelled with the last part of its project's path, trailing slash
    // ignored, which keeps the two "db" servers apart. The project whose value is 3 adds nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"memory", "cache (site)", "db (site)", "db (zoo)"}));
    for (const auto& r : *records) EXPECT_EQ(r.sourceConfigPath, "/home/me/.claude.json");

    // A mistyped or missing section gives an empty list, while a root that is not an object, or
    // text that is not JSON, gives no result.
    EXPECT_EQ(P::parseClaudeCode(R"({"projects": []})", "x", "y"), std::vector<MCPServerRecord>{});
    EXPECT_FALSE(P::parseClaudeCode("[]", "x", "y"));
    EXPECT_FALSE(P::parseServers("not json", "x", "y", "mcpServers"));
    EXPECT_EQ(P::parseServers(R"({"other": 1})", "x", "y", "mcpServers"), std::vector<MCPServerRecord>{});
}

TEST(MCPConfigParser, RenderingJSONValues) {
    auto value = [](const char* json) { return P::JSONValue::from(nlohmann::json::parse(json)); };
    // Lists are flattened depth first; null and objects inside them yield no string.
    EXPECT_EQ(value(R"(["a", ["b", 3], true, null, {"x": 1}, 1e20])").renderedStrings(),
              (std::vector<std::string>{"a", "b", "3", "true", "1e+20"}));
    EXPECT_EQ(value(R"(["a", "b"])").renderedScalar(), "a b");
    EXPECT_EQ(value("null").renderedScalar(), "");
    EXPECT_EQ(value("0.1").renderedScalar(), "0.1");
    // 9007199254740993 is 2^53 + 1, which no double can hold; it rounds to the even neighbour,
    // 2^53.
    EXPECT_EQ(value("-9007199254740993").renderedScalar(), "-9007199254740992");  // numbers are doubles
}

}  // namespace
}  // namespace quorrin
