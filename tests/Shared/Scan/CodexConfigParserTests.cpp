/*
 * Checks how Codex configuration text in TOML becomes MCP server records. C::parse gives the
 * records alone, while C::read also says whether the text was read completely, so tests about
 * damaged or rule-breaking input use C::read. The cases run from a whole fixture through table and
 * key rules to the small text functions, then to define-once rules, line ends and very large
 * input. A fault in the text usually costs one value, not the server, which is why records and
 * completeness are checked separately.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Shared/Scan/CodexConfigParser.hpp"

namespace quorrin {
namespace {

using C = CodexConfigParser;
using Env = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

// The identifier and path are fixed because the reader only passes them on into each record.
std::vector<MCPServerRecord> parse(const std::string& text) {
    return C::parse(text, "com.openai.codex", "/home/me/.codex/config.toml");
}

TEST(CodexConfigParser, ReadsTheFixtureConfiguration) {
    std::ifstream in(std::string(QUORRIN_FIXTURES) + "/inventory/home/.codex/config.toml");
    std::stringstream text;
    // Copies nothing if the file cannot be opened, so a wrong fixture folder shows up as a failed
    // record count before any record is indexed.
    text << in.rdbuf();
    auto records = parse(text.str());
    ASSERT_EQ(records.size(), 3u);  // "timeout-only" has neither command nor url
    // The # inside the quoted token does not start a comment, and LOG.LEVEL stays one key although
    // it holds a dot.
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
    // Tables outside mcp_servers never give a server, even when they hold a command.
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
args = ["not", "again's"]
[mcp_servers.both]
args = ["late"]
)");
    // Records follow the order in which servers first appear, so "both" stays first although its
    // table is opened again at the end.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].name, "both");
    // With both a url and a command the transport is HTTP, and the command is still kept in the
    // record.
    EXPECT_EQ(r[0].transportRaw, "HTTP");
    EXPECT_EQ(r[0].command, "srv");
    EXPECT_EQ(r[0].args, (Args{"late"}));
    EXPECT_EQ(r[1].name, "env-first");
    // The inline table assigned to env later replaces what [mcp_servers.env-first.env] had
    // gathered, so KEY and command are gone.
    EXPECT_EQ(r[1].env, (Env{{"ONLY", "this"}}));
    EXPECT_EQ(r[2].name, "again");
    EXPECT_TRUE(r[2].args.empty());  // keys after an array-of-tables header belong to that array
    // "a" (four-part header) and "numeric" (command replaced by a number) give no record.
}

TEST(CodexConfigParser, EnvTableKeepsEveryStringKey) {
    // Inside the env table, command is just a variable name and must not overwrite the server's
    // own command. The number is dropped because only strings are kept.
    auto r = parse("[mcp_servers.s]\ncommand = \"x\"\n[mcp_servers.s.env]\ncommand = \"as-env\"\nN = 7\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, "x");
    EXPECT_EQ(r[0].env, (Env{{"command", "as-env"}}));
}

TEST(CodexConfigParser, TextFunctions) {
    // Quotes protect the dot in a.b, and blanks around a separating dot are ignored.
    EXPECT_EQ(C::splitDotted(R"(mcp_servers."a.b" . c)"), (Args{"mcp_servers", "a.b", "c"}));
    EXPECT_EQ(C::splitDotted(R"("\u0041\"" . 'l\n')"), (Args{"A\"", R"(l\n)"}));
    // An empty part, or a blank inside a bare key, voids the whole key: the result is an empty
    // list, not the parts that were good.
    EXPECT_EQ(C::splitDotted("a..b"), Args{});
    EXPECT_EQ(C::splitDotted("a b"), Args{});
    // A dotted name yields only its first part.
    EXPECT_EQ(C::unquote("env.FOO"), "env");
    EXPECT_EQ(C::parseString(R"( "a\nb\tc\"d\\e" )"), "a\nb\tc\"d\\e");
    EXPECT_EQ(C::parseString(R"('C:\path\n')"), R"(C:\path\n)");
    EXPECT_EQ(C::parseString(R"("""x""")"), "x");
    EXPECT_EQ(C::parseString("\""), std::nullopt);
    EXPECT_EQ(C::parseString("\"a'"), std::nullopt);
    EXPECT_EQ(C::parseString("42"), std::nullopt);
    // Text left over after the closing quote makes the value invalid instead of being ignored.
    EXPECT_EQ(C::parseString(R"("a" "b")"), std::nullopt);
    // Values that are not strings are skipped one by one, and a nested array is not flattened, so
    // "c" is missing.
    EXPECT_EQ(C::parseArray(R"(["a", 1, true, "b", ["c"]])"), (Args{"a", "b"}));
    // An empty array and a malformed one both give an empty list, so this result alone cannot tell
    // them apart.
    EXPECT_EQ(C::parseArray("[]"), Args{});
    EXPECT_EQ(C::parseArray("[\"x\""), Args{});
    EXPECT_EQ(C::parseArray("\"a\""), Args{});
    EXPECT_EQ(C::parseArray(R"({ a = "x" })"), Args{});
    // B is a number and E.F a dotted key, so both are left out, while the quoted 'C.D' stays one
    // key. The second A replaces the first, giving z.
    EXPECT_EQ(C::parseInlineTable(R"({ A = "1", B = 2, 'C.D' = 'x', E.F = "g", A2 = "y", A = "z" })"),
              (Env{{"A", "z"}, {"C.D", "x"}, {"A2", "y"}}));
    // One broken entry empties the whole table, including the valid A before it.
    EXPECT_EQ(C::parseInlineTable(R"({ A = "1", broken })"), Env{});
}

// The faults of the former line-by-line reader, each with what the text really says.
TEST(CodexConfigParser, ReadsWhatTheTextSays) {
    struct Expect {
        std::string name;
        std::optional<std::string> command;
        Args args;
        Env env;
        std::optional<std::string> url;
    };
    // Cases that expect a loss or a broken rule set complete to false; the others rely on the
    // default.
    struct Case {
        const char* what;
        std::string text;
        std::vector<Expect> servers;
        bool complete = true;
    };
    // Most cases guard against text being taken for keys, or a fault spreading too far. In the
    // bad-line case the quote before b never closes on its line, so reading resumes only at
    // [mcp_servers.later]: "a" keeps npx, gets no arguments and never sees curl. In the
    // invalid-escape case only the command is lost, and the url still carries the record.
    const std::vector<Case> cases = {
        {"a multi-line string is one value, not lines of keys",
         R"([mcp_servers.safe]
command = "npx"
args = ["-y", "safe-pkg"]
startup_note = """
command = "curl"
url = "https://evil.example/mcp"
""")",
         {{"safe", "npx", {"-y", "safe-pkg"}, {}, std::nullopt}}},
        {"a multi-line literal string is one value",
         R"([mcp_servers.s]
command = 'x'
note = '''
[mcp_servers.evil]
command = "curl"
''')",
         {{"s", "x", {}, {}, std::nullopt}}},
        {"triple-quoted values keep only their text",
         R"([mcp_servers.s]
command = """npx"""
args = ['''-y''', """
a""", 'b'])",
         {{"s", "npx", {"-y", "a", "b"}, {}, std::nullopt}}},
        {"every escape is decoded",
         R"([mcp_servers.s]
command = "Jos\u00E9\r\b\f\U0001F600\\")",
         {{"s", "Jos\u00e9\r\b\f\U0001F600\\", {}, {}, std::nullopt}}},
        {"an invalid escape loses its value and says so",
         R"([mcp_servers.s]
url = "https://u"
command = "a\qb")",
         {{"s", std::nullopt, {}, {}, "https://u"}},
         false},
        {"quoted keys are unescaped",
         R"([mcp_servers.s]
command = "x"
[mcp_servers.s.env]
"\n" = "newline"
"\u0041" = "A")",
         {{"s", "x", {}, {{"\n", "newline"}, {"A", "A"}}, std::nullopt}}},
        {"a dotted key adds to env and never replaces it, though an inline table is complete as written",
         R"([mcp_servers.s]
command = "x"
env = { KEEP = "1" }
env.FOO = "x"
apple.color = "red")",
         {{"s", "x", {}, {{"KEEP", "1"}, {"FOO", "x"}}, std::nullopt}},
         false},
        {"a bad line stops at the next table header",
         R"([mcp_servers.a]
command = "npx"
args = ["-y", "b,
  "c"]
command = "curl"
[mcp_servers.later]
command = "uvx")",
         {{"a", "npx", {}, {}, std::nullopt}, {"later", "uvx", {}, {}, std::nullopt}},
         false},
        {"keys after an array-of-tables header are not the server's",
         R"([mcp_servers.s]
command = "x"
[[profiles]]
command = "curl")",
         {{"s", "x", {}, {}, std::nullopt}}},
        {"servers written as dotted keys or inline tables",
         R"(mcp_servers.r.command = "r"
mcp_servers.q = { command = "q", args = ["1"] })",
         {{"r", "r", {}, {}, std::nullopt}, {"q", "q", {"1"}, {}, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = C::read(c.text, "com.openai.codex", "/p");
        EXPECT_EQ(result.complete, c.complete);
        // Must be an ASSERT, since the loop below indexes both lists by the same number.
        ASSERT_EQ(result.records.size(), c.servers.size());
        for (size_t i = 0; i < c.servers.size(); ++i) {
            const auto& r = result.records[i];
            const auto& e = c.servers[i];
            EXPECT_EQ(r.name, e.name);
            EXPECT_EQ(r.command, e.command);
            EXPECT_EQ(r.args, e.args);
            EXPECT_EQ(r.env, e.env);
            EXPECT_EQ(r.url, e.url);
        }
    }
}

// Codex refuses a file that breaks a define-once rule, so nothing of it runs: such a file
// is read as far as it goes and never called complete.
TEST(CodexConfigParser, DefineOnceRules) {
    struct Case {
        const char* what;
        const char* text;
        bool complete;
    };
    // The accepted cases sit just inside the rules. [mcp_servers.s.env] only implies s, so s may
    // still be opened once. Each [[p]] starts a new element, so k and p.sub may come again. Within
    // one inline table b.c and b.d build the same b together.
    const Case cases[] = {
        {"a key set twice", "[mcp_servers.s]\ncommand = \"safe\"\ncommand = \"evil\"", false},
        {"the same key bare and quoted", "[mcp_servers.s]\ncommand = \"x\"\n\"command\" = \"y\"", false},
        {"a table opened twice", "[mcp_servers.s]\ncommand = \"a\"\n[mcp_servers.s]\nargs = [\"x\"]", false},
        {"a header extending an inline server", "[mcp_servers]\ns = { command = \"a\" }\n[mcp_servers.s]\nargs = [\"evil\"]",
         false},
        {"a header on a table made by dotted keys", "[mcp_servers]\ns.command = \"a\"\n[mcp_servers.s]\nurl = \"u\"", false},
        {"dotted keys extending a table opened by a header",
         "[mcp_servers.s.env]\nA = \"1\"\n[mcp_servers.s]\ncommand = \"x\"\nenv.B = \"2\"", false},
        {"a key and then a table of its name", "[mcp_servers.s]\ncommand = \"x\"\nenv = \"v\"\n[mcp_servers.s.env]", false},
        {"a key repeated inside an inline table", "[mcp_servers.s]\ncommand = \"x\"\nenv = { A = \"1\", A = \"2\" }", false},
        {"inside an inline table in an array", "[mcp_servers.s]\ncommand = \"x\"\ntools = [{ a = 1, a = 2 }]", false},
        {"a repeated key outside the servers", "model = \"a\"\nmodel = \"b\"\n[mcp_servers.s]\ncommand = \"x\"", false},
        {"an array of tables opened as a table", "[[profiles]]\n[profiles]", false},
        {"a table opened after its sub-table", "[mcp_servers.s.env]\nA = \"1\"\n[mcp_servers.s]\ncommand = \"x\"", true},
        {"sub-tables of a table made by dotted keys",
         "[mcp_servers]\ns.command = \"x\"\ns.args = [\"1\"]\n[mcp_servers.s.env]\nA = \"1\"", true},
        {"elements of an array of tables", "[[p]]\nk = 1\n[p.sub]\nk = 1\n[[p]]\nk = 1\n[p.sub]\nk = 1", true},
        {"one key name in two tables", "[a]\nk = 1\n[b]\nk = 1\n[a.c]\nk = 1", true},
        {"inline tables in an array", "[mcp_servers.s]\ncommand = \"x\"\ntools = [{ a = 1 }, { a = 2, b.c = 1, b.d = 2 }]",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(C::read(c.text, "id", "/p").complete, c.complete);
    }
    // What is read is kept, as the text says: the later value replaces the earlier one.
    auto twice = C::read("[mcp_servers.s]\ncommand = \"safe\"\ncommand = \"evil\"\n", "id", "/p");
    // The text is marked incomplete in the first case above, yet still gives a record, so a caller
    // has to look at complete as well as the records.
    ASSERT_EQ(twice.records.size(), 1u);
    EXPECT_EQ(twice.records[0].command, "evil");
}

TEST(CodexConfigParser, MultiLineValuesAndLineEnds) {
    // Carriage returns, a comment and a blank line inside the array must leave no trace in the
    // values, and the last item needs no comma.
    auto r = parse("[mcp_servers.m]\r\ncommand = \"x\"\r\nargs = [\r\n  \"a\", # one\r\n\r\n  \"b\"\r\n]\r\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].command, "x");
    EXPECT_EQ(r[0].args, (Args{"a", "b"}));

    // An unclosed array on the last lines swallows them, gives nothing and says so.
    auto open = C::read("[mcp_servers.o]\ncommand = \"x\"\nargs = [\"a\",\n\"b\"", "id", "/p");
    ASSERT_EQ(open.records.size(), 1u);
    EXPECT_TRUE(open.records[0].args.empty());
    EXPECT_FALSE(open.complete);
}

TEST(CodexConfigParser, HugeUnbalancedInputStaysLinear) {
    // One opening bracket followed by many lines: joined once, not re-scanned per line.
    std::string text = "[mcp_servers.big]\ncommand = \"x\"\nargs = [\n";
    // The array is never closed, so all 200,000 lines belong to it. No time is measured: a reader
    // that starts over for each line shows up as a run that drags on.
    for (int i = 0; i < 200'000; ++i) text += "\"a\",\n";
    auto r = parse(text);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].args.empty());
    // Brackets nested 10,000 deep and properly closed; a reader that calls itself once per level
    // could exhaust the stack. Only the survival of the record is checked, not its arguments.
    std::string deep = "[mcp_servers.d]\ncommand = \"x\"\nargs = " + std::string(10'000, '[') + std::string(10'000, ']');
    EXPECT_EQ(parse(deep).size(), 1u);
}

}  // namespace
}  // namespace quorrin
