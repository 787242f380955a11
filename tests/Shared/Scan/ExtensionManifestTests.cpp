/*
 * Checks how an extension's manifest and optional user settings become a broken result, a disabled
 * one or an MCP server record. Most tests go through the local parseExtension wrapper; those about
 * substitution also call resolveTemplate and resolveTemplates directly, with option values built
 * by config. The later tests generate oversized input to check two separate limits: how many bytes
 * substitution may add, and how many arguments and environment entries one record may hold.
 */
#include <gtest/gtest.h>

#include "Shared/Scan/MCPConfigParser.hpp"

namespace quorrin {
namespace {

using P = MCPConfigParser;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;
using Config = std::map<std::string, P::JSONValue>;

// Fixes the folder, manifest path and source, so a test varies the two texts alone. "/ext/fs" is
// what ${__dirname} becomes in the expected values.
P::ExtensionParse parseExtension(const std::optional<std::string>& manifest,
                                 const std::optional<std::string>& settings = {}) {
    // The views borrow the caller's strings and are used within this call alone. An absent text
    // stays nullopt, which keeps it distinct from an empty one.
    std::optional<std::string_view> m, s;
    if (manifest) m = *manifest;
    if (settings) s = *settings;
    return P::parseExtension(m, s, "/ext/fs", "/ext/fs/manifest.json", "com.anthropic.claudefordesktop");
}

Config config(const char* json) {
    Config out;
    // Kept in a named variable because items() refers to the JSON it iterates; a temporary could
    // be gone before the loop body runs.
    const nlohmann::json parsed = nlohmann::json::parse(json);
    for (const auto& [k, v] : parsed.items()) out.emplace(k, P::JSONValue::from(v));
    return out;
}

const std::string kMinimal = R"({"name": "fs", "server": {"mcp_config": {}}})";

TEST(ExtensionManifest, BrokenManifests) {
    // Each text spoils one thing. Types are strict here: a number in "env" or "args" breaks the
    // whole manifest, whereas parseServers renders such an environment value and drops such an
    // argument list.
    const std::vector<std::optional<std::string>> broken = {
        std::nullopt,
        "not json",
        "[]",
        R"({"server": {"mcp_config": {}}})",
        R"({"name": null, "server": {"mcp_config": {}}})",
        R"({"name": "fs"})",
        R"({"name": "fs", "server": {}})",
        R"({"name": "fs", "server": {"mcp_config": {"env": {"N": 1}}}})",
        R"({"name": "fs", "server": {"mcp_config": {"args": ["a", 2]}}})",
        R"({"name": "fs", "display_name": 3, "server": {"mcp_config": {}}})",
        R"({"name": "fs", "server": {"type": 1, "mcp_config": {}}})",
        R"({"name": "fs", "server": {"mcp_config": {}},})",  // no comments or trailing commas here
    };
    for (const auto& m : broken) EXPECT_TRUE(parseExtension(m).isBroken()) << m.value_or("(none)");
}

TEST(ExtensionManifest, MinimalAndDisabled) {
    auto minimal = parseExtension(kMinimal);
    ASSERT_TRUE(minimal.record());
    // An empty mcp_config is enough for a record: command and url stay unset, and the transport
    // falls back to stdio.
    EXPECT_EQ(*minimal.record(), (MCPServerRecord{"fs", "com.anthropic.claudefordesktop", "/ext/fs/manifest.json",
                                                  "stdio (local)", std::nullopt, {}, {}, std::nullopt}));

    std::string named = R"({"name": "fs", "display_name": "Filesystem", "server": {"mcp_config": {"command": "node"}}})";
    EXPECT_EQ(parseExtension(named).record()->name, "Filesystem");
    // The disabled result carries "name", not the "display_name" that a record would show.
    EXPECT_EQ(parseExtension(named, R"({"isEnabled": false})"), (P::ExtensionParse{P::ExtensionParse::Disabled{"fs"}}));
    // Disabling takes the JSON boolean false. The string "false", a null, or settings that do not
    // parse leave the extension enabled.
    EXPECT_TRUE(parseExtension(named, R"({"isEnabled": "false"})").record());
    EXPECT_TRUE(parseExtension(named, "garbage").record());
    EXPECT_TRUE(parseExtension(named, R"({"isEnabled": null, "userConfig": []})").record());
}

TEST(ExtensionManifest, PlaceholdersAreFilledInArgumentsAndEnvironmentOnly) {
    // Covers a placeholder that is a whole argument, one inside a longer text, an option without a
    // value and a placeholder without its closing brace.
    std::string manifest = R"({"name": "fs", "server": {"mcp_config": {
        "command": "${__dirname}/bin/run",
        "args": ["${__dirname}/index.js", "${user_config.dirs}", "${user_config.unset}", "${user_config.port}",
                 "--dirs=${user_config.dirs}", "--x=${user_config.unset}!", "${user_config.open"],
        "env": {"ROOT": "${__dirname}", "PORT": "${user_config.port}"}}}})";
    std::string settings = R"({"userConfig": {"dirs": ["/a", "/b"], "port": 8080}})";
    auto parsed = parseExtension(manifest, settings);
    ASSERT_TRUE(parsed.record());
    const auto& r = *parsed.record();
    EXPECT_EQ(r.command, "${__dirname}/bin/run");
    // A placeholder standing alone gives one argument per string: dirs becomes "/a" and "/b", and
    // unset gives no argument at all. Inside a longer text the strings are joined by a space, so
    // "--dirs=" gets "/a /b", and an unset option leaves nothing between "--x=" and "!".
    EXPECT_EQ(r.args, (Args{"/ext/fs/index.js", "/a", "/b", "8080", "--dirs=/a /b", "--x=!", "${user_config.open"}));
    EXPECT_EQ(r.env, (Env{{"ROOT", "/ext/fs"}, {"PORT", "8080"}}));
}

TEST(ExtensionManifest, AValueHoldingItsOwnPlaceholderIsInsertedOnce) {
    // Filling placeholders never re-reads an inserted value, so this ends (and stays literal).
    Config self = config(R"({"loop": "x${user_config.loop}y", "other": "${user_config.loop}"})");
    EXPECT_EQ(P::resolveTemplate("[${user_config.loop}]", "/d", self), "[x${user_config.loop}y]");
    // The value of "other" is itself the text of a placeholder. It goes in literally, and the
    // second placeholder is then filled from the template as usual.
    EXPECT_EQ(P::resolveTemplate("${user_config.other}${user_config.loop}", "/d", self),
              "${user_config.loop}x${user_config.loop}y");
    // The same holds on both paths: a placeholder that is the whole argument and one embedded in
    // text.
    EXPECT_EQ(P::resolveTemplates({"${user_config.loop}", "a${user_config.loop}"}, "/d", self),
              (Args{"x${user_config.loop}y", "ax${user_config.loop}y"}));
    // A folder path that looks like a placeholder is inserted as it is.
    EXPECT_EQ(P::resolveTemplate("${__dirname}", "/p/${__dirname}", {}), "/p/${__dirname}");
}

TEST(ExtensionManifest, ExpansionIsBoundedPerTextAndPerRecord) {
    // A 4 KiB option behind many placeholders: each text grows by at most its cap, the
    // record by at most its budget; what would pass them stays as written.
    const std::string option(4096, 'o');
    Config values;
    values.emplace("big", P::JSONValue::from(nlohmann::json(option)));
    // 100 placeholders of 4,096 bytes would give about 400 KiB, which the per-text cap has to stop
    // partway.
    std::string many = "--x=";
    for (int i = 0; i < 100; ++i) many += "${user_config.big}";
    const std::string one = P::resolveTemplate(many, "/d", values);
    EXPECT_LE(one.size(), many.size() + P::kMaxTemplateGrowth);
    // At least two copies must fit, so a cap that refused all substitution would fail here. The
    // untouched last placeholder shows that filling stopped before the end.
    EXPECT_EQ(one.substr(0, 4 + 2 * option.size()), "--x=" + option + option);
    EXPECT_TRUE(one.ends_with("${user_config.big}"));

    nlohmann::json args = nlohmann::json::array();
    // Even positions hold the lone placeholder and odd ones the long text, so both ways of filling
    // draw on the same record budget. Position 0 is thus the lone form and 1999 the long one.
    for (int i = 0; i < 2000; ++i) args.push_back(i % 2 ? many : "${user_config.big}");
    nlohmann::json manifest = {{"name", "fs"}, {"server", {{"mcp_config", {{"args", args}, {"env", {{"E", many}}}}}}}};
    // The option can be pasted between quotes because it consists of the letter o and needs no
    // JSON escaping.
    auto parsed = parseExtension(manifest.dump(), R"({"userConfig": {"big": ")" + option + R"("}})");
    ASSERT_TRUE(parsed.record());
    const auto& r = *parsed.record();
    // The budget bounds growth, so the result is measured against the size of the same texts as
    // written, environment included.
    std::size_t total = 0, written = 0;
    for (const auto& a : r.args) total += a.size();
    for (const auto& a : args) written += a.get<std::string>().size();
    total += r.env.at("E").size();
    written += many.size();
    EXPECT_EQ(r.args.size(), 2000u);
    EXPECT_LE(total, written + P::kMaxRecordGrowth);
    EXPECT_EQ(r.args.front(), option);
    EXPECT_EQ(r.args.back(), many);  // the budget is spent by then
}

// A manifest naming an option many times, the option a list of many strings: each
// placeholder would give every string, so the arguments multiply; empty strings cost no bytes.
std::string manifestRepeating(const std::string& arg, std::size_t times, const std::string& env = "{}") {
    nlohmann::json args = nlohmann::json::array();
    for (std::size_t i = 0; i < times; ++i) args.push_back(arg);
    nlohmann::json manifest = {{"name", "fs"}, {"server", {{"mcp_config", {{"args", args}}}}}};
    // Parsed rather than assigned as text, so that "env" becomes a JSON object; the default gives
    // an empty one.
    manifest["server"]["mcp_config"]["env"] = nlohmann::json::parse(env);
    return manifest.dump();
}
// Defines the option "a" that the placeholders of manifestRepeating name. With empty strings the
// entry limit is reached without help from the byte budget.
std::string settingsWithList(std::size_t strings) {
    return nlohmann::json{{"userConfig", {{"a", std::vector<std::string>(strings)}}}}.dump();
}

TEST(ExtensionManifest, ArgumentsAndEnvironmentEntriesAreBoundedPerRecordAndSaySo) {
    // args and env are the expected entry counts; complete is false when the record does not hold
    // everything the manifest asked for.
    struct Case {
        const char* what;
        std::string manifest, settings;
        std::size_t args, env;
        bool complete;
    };
    const std::size_t cap = P::kMaxRecordValues;
    // With a cap of 4,096, four lists of 1,024 fit exactly and a fifth would ask for 5,120. A list
    // of 4,097 can never fit, so its 3,000 placeholders remain as 3,000 arguments. In the last
    // case 4,095 arguments leave room for one of the two variables.
    const Case cases[] = {
        {"a list that fits, many times over", manifestRepeating("${user_config.a}", 4), settingsWithList(cap / 4), cap, 0, true},
        // The first three copies fill the record; the rest stay as written.
        {"one copy more", manifestRepeating("${user_config.a}", 5), settingsWithList(cap / 4), cap, 0, false},
        {"a list longer than the record", manifestRepeating("${user_config.a}", 3000), settingsWithList(cap + 1), 3000, 0,
         false},
        {"the manifest's own arguments", manifestRepeating("x", cap + 1), "{}", cap, 0, false},
        {"arguments and environment share the bound", manifestRepeating("x", cap - 1, R"({"A": "1", "B": "2"})"), "{}",
         cap - 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parseExtension(c.manifest, c.settings);
        // Reaching the limit still yields a record; the loss is reported through complete, not by
        // calling the manifest broken.
        ASSERT_TRUE(parsed.record());
        EXPECT_EQ(parsed.record()->args.size(), c.args);
        EXPECT_EQ(parsed.record()->env.size(), c.env);
        EXPECT_EQ(parsed.complete, c.complete);
    }
    // Each placeholder would have given 4,097 empty strings: 12 million arguments.
    auto parsed = parseExtension(manifestRepeating("${user_config.a}", 3000), settingsWithList(cap + 1));
    EXPECT_EQ(parsed.record()->args.front(), "${user_config.a}");
}

TEST(ExtensionManifest, ExactOptionKeys) {
    EXPECT_EQ(P::extractExactUserConfigKey("${user_config.a}"), "a");
    // The key runs to the final brace of the text, so an inner brace belongs to it.
    EXPECT_EQ(P::extractExactUserConfigKey("${user_config.a}b}"), "a}b");
    EXPECT_EQ(P::extractExactUserConfigKey("${user_config.}"), std::nullopt);
    EXPECT_EQ(P::extractExactUserConfigKey("x${user_config.a}"), std::nullopt);
    Config values = config(R"({"list": ["a", ["b", 2]], "none": null, "obj": {"k": 1}, "flag": true})");
    // Nested lists are flattened, giving "a", "b" and "2". Null, an object and an unknown option
    // contribute no argument, and the boolean becomes "true".
    EXPECT_EQ(P::resolveTemplates({"${user_config.list}", "${user_config.none}", "${user_config.obj}",
                                   "${user_config.flag}", "${user_config.missing}"},
                                  "/d", values),
              (Args{"a", "b", "2", "true"}));
}

}  // namespace
}  // namespace quorrin
