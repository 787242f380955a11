#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Shared/Scan/CodexConfigParser.hpp"

namespace quorrin {
namespace {

using C = CodexConfigParser;
using Env = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

std::vector<MCPServerRecord> parse(const std::string& text) {
    return C::parse(text, "com.openai.codex", "/home/me/.codex/config.toml");
}

TEST(CodexConfigParser, ReadsTheFixtureConfiguration) {
    std::ifstream in(std::string(QUORRIN_FIXTURES) + "/inventory/home/.codex/config.toml");
    std::stringstream text;
    text << in.rdbuf();
    auto records = parse(text.str());
    ASSERT_EQ(records.size(), 3u);  // "timeout-only" has neither command nor url
    EXPECT_EQ(records[0], (MCPServerRecord{"github", "com.openai.codex", "/home/me/.codex/config.toml", "stdio (local)",
                                           "npx", Args{"-y", "@modelcontextprotocol/server-github", "--read-only"},
                                           Env{{"GITHUB_TOKEN", "ghp_fixture#not-a-comment"}, {"LOG.LEVEL", "debug"}},
                                           std::nullopt}));
    EXPECT_EQ(records[1].name, "docs.internal");
    EXPECT_EQ(records[1].transportRaw, "HTTP");
    EXPECT_EQ(records[1].url, "https://mcp.example.com/docs?token=sekret");
    EXPECT_EQ(records[2].name, "local-files");
    EXPECT_EQ(records[2].args, (Args{"--root", "/Users/me/Projects"}));
    EXPECT_EQ(records[2].env, (Env{{"FILES_MODE", "read-only"}}));
}

TEST(CodexConfigParser, TablesAndKeys) {
    EXPECT_TRUE(parse("model = \"o3\"\n[profiles.x]\ncommand = \"no\"\n").empty());

    auto r = parse(R"(
[mcp_servers.both]
command = "srv"
url = "http://h"
[mcp_servers.a.b.c]
command = "ignored"
[mcp_servers.numeric]
command = "first"
command = 3
[mcp_servers.env-first.env]
KEY = "v"
command = "as-env"
OTHER = 7
[mcp_servers.env-first]
command = "run"
env = { ONLY = "this" }
[mcp_servers.again]
command = "one"
[[mcp_servers.array]]
args = ["still", "again's"]
[mcp_servers.both]
args = ["late"]
)");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].name, "both");
    EXPECT_EQ(r[0].transportRaw, "HTTP");
    EXPECT_EQ(r[0].command, "srv");
    EXPECT_EQ(r[0].args, (Args{"late"}));
    EXPECT_EQ(r[1].name, "env-first");
    EXPECT_EQ(r[1].env, (Env{{"ONLY", "this"}}));
    EXPECT_EQ(r[2].name, "again");
    EXPECT_EQ(r[2].args, (Args{"still", "again's"}));
    // "a" (four-part header) and "numeric" (command replaced by a number) give no record.
}

TEST(CodexConfigParser, EnvTableKeepsEveryStringKey) {
    auto r = parse("[mcp_servers.s]\ncommand = \"x\"\n[mcp_servers.s.env]\ncommand = \"as-env\"\nN = 7\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, "x");
    EXPECT_EQ(r[0].env, (Env{{"command", "as-env"}}));
}

TEST(CodexConfigParser, TextFunctions) {
    EXPECT_EQ(C::stripComment(R"(url = "http://h/#frag" # comment)"), R"(url = "http://h/#frag" )");
    EXPECT_EQ(C::stripComment(R"(a = 'it''s' # c)"), R"(a = 'it''s' )");
    EXPECT_EQ(C::splitDotted(R"(mcp_servers."a.b" . c)"), (Args{"mcp_servers", "a.b", "c"}));
    EXPECT_EQ(C::splitDotted("a..b"), (Args{"a", "", "b"}));
    EXPECT_EQ(C::unquote("env.FOO"), "env");
    EXPECT_EQ(C::depth(R"([ "[", { ] )"), 1);
    EXPECT_EQ(C::depth("]]"), -2);
    EXPECT_EQ(C::parseString(R"( "a\nb\tc\"d\\e\" )"), "a\nb\tc\"d\\e");
    EXPECT_EQ(C::parseString(R"('C:\path\n')"), R"(C:\path\n)");
    EXPECT_EQ(C::parseString("\""), std::nullopt);
    EXPECT_EQ(C::parseString("\"a'"), std::nullopt);
    EXPECT_EQ(C::parseString("42"), std::nullopt);
    EXPECT_EQ(C::inner("[]", '[', ']'), "");
    EXPECT_EQ(C::inner("[x", '[', ']'), "");
    EXPECT_EQ(C::splitTopLevel(R"(a, "b,c", [1, 2], , d,)"), (Args{"a", "\"b,c\"", "[1, 2]", "", "d"}));
    EXPECT_EQ(C::parseArray(R"(["a", 1, true, "b", ["c"]])"), (Args{"a", "b"}));
    EXPECT_EQ(C::parseArray("[]"), Args{});
    EXPECT_EQ(C::parseInlineTable(R"({ A = "1", B = 2, 'C.D' = 'x', broken, A2 = "y", A = "z" })"),
              (Env{{"A", "z"}, {"C.D", "x"}, {"A2", "y"}}));
}

TEST(CodexConfigParser, MultiLineValuesAndLineEnds) {
    auto r = parse("[mcp_servers.m]\r\ncommand = \"x\"\r\nargs = [\r\n  \"a\", # one\r\n\r\n  \"b\"\r\n]\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, "x");
    EXPECT_EQ(r[0].args, (Args{"a", "b"}));

    // An unclosed array on the last lines swallows them and gives nothing.
    auto open = parse("[mcp_servers.o]\ncommand = \"x\"\nargs = [\"a\",\n\"b\"");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].args.empty());
}

TEST(CodexConfigParser, HugeUnbalancedInputStaysLinear) {
    // One opening bracket followed by many lines: joined once, not re-scanned per line.
    std::string text = "[mcp_servers.big]\ncommand = \"x\"\nargs = [\n";
    for (int i = 0; i < 200'000; ++i) text += "\"a\",\n";
    auto r = parse(text);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].args.empty());
    std::string deep = "[mcp_servers.d]\ncommand = \"x\"\nargs = " + std::string(10'000, '[') + std::string(10'000, ']');
    EXPECT_EQ(parse(deep).size(), 1u);
}

}  // namespace
}  // namespace quorrin
