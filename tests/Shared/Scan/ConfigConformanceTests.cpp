// Conformance cases for the configuration readers, in the manner of the public TOML and JSON
// test suites: every file under fixtures/Shared/Scan is read and its decoded value checked.
//   toml/valid/NAME.toml   must read completely and give the servers of NAME.json;
//   toml/invalid/NAME.toml must be reported incomplete and give only the servers of NAME.json;
//   json/y_*.json          strict JSON that gives the value of the matching .expected file;
//   json/n_*.json          refused by every JSON reader;
//   json/c_*.jsonc         JSON with comments that gives the value of the .expected file;
//   json/cn_*.jsonc        refused by the reader of JSON with comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Shared/Scan/CodexConfigParser.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/MCPConfigParser.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(QUORRIN_FIXTURES) / "Shared" / "Scan";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<fs::path> filesIn(const fs::path& folder, std::string_view prefix, std::string_view extension) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && entry.path().extension() == extension) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json expectedBeside(const fs::path& file, const char* extension) {
    fs::path expected = file;
    expected.replace_extension(extension);
    return nlohmann::json::parse(contents(expected));
}

std::optional<std::string> optionalText(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
}

void checkTomlFolder(const char* folder, bool complete) {
    auto files = filesIn(kRoot / "toml" / folder, "", ".toml");
    ASSERT_GE(files.size(), 20u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto expected = expectedBeside(file, ".json");
        auto result = CodexConfigParser::read(contents(file), "com.openai.codex", file.string());
        EXPECT_EQ(result.complete, complete);
        const auto& servers = expected.at("servers");
        ASSERT_EQ(result.records.size(), servers.size());
        for (size_t i = 0; i < servers.size(); ++i) {
            const auto& r = result.records[i];
            const auto& e = servers[i];
            EXPECT_EQ(r.name, e.at("name").get<std::string>());
            EXPECT_EQ(r.command, optionalText(e.at("command")));
            EXPECT_EQ(r.args, e.at("args").get<std::vector<std::string>>());
            EXPECT_EQ(r.env, (e.at("env").get<std::map<std::string, std::string>>()));
            EXPECT_EQ(r.url, optionalText(e.at("url")));
            EXPECT_EQ(r.transportRaw, r.url ? "HTTP" : "stdio (local)");
            EXPECT_EQ(r.sourceConfigPath, file.string());
        }
    }
}

TEST(ConfigConformance, ValidToml) { checkTomlFolder("valid", true); }

TEST(ConfigConformance, InvalidToml) { checkTomlFolder("invalid", false); }

TEST(ConfigConformance, StrictJson) {
    const fs::path folder = kRoot / "json";
    auto accepted = filesIn(folder, "y_", ".json");
    ASSERT_GE(accepted.size(), 20u);
    for (const auto& file : accepted) {
        SCOPED_TRACE(file.filename().string());
        auto value = JSONC::parseStrict(contents(file));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, expectedBeside(file, ".expected"));
    }
    auto refused = filesIn(folder, "n_", ".json");
    ASSERT_GE(refused.size(), 20u);
    for (const auto& file : refused) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = contents(file);
        EXPECT_FALSE(JSONC::parseStrict(bytes));
        EXPECT_FALSE(JSONC::object(bytes));
        EXPECT_FALSE(MCPConfigParser::parseServers(bytes, "id", "/p", "mcpServers"));
        EXPECT_FALSE(MCPConfigParser::ExtensionManifest::from(bytes));
    }
}

TEST(ConfigConformance, JsonWithComments) {
    const fs::path folder = kRoot / "json";
    auto accepted = filesIn(folder, "c_", ".jsonc");
    ASSERT_GE(accepted.size(), 5u);
    for (const auto& file : accepted) {
        SCOPED_TRACE(file.filename().string());
        auto value = JSONC::object(contents(file));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, expectedBeside(file, ".expected"));
    }
    auto refused = filesIn(folder, "cn_", ".jsonc");
    ASSERT_GE(refused.size(), 5u);
    for (const auto& file : refused) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = contents(file);
        EXPECT_FALSE(JSONC::object(bytes));
        EXPECT_FALSE(MCPConfigParser::parseClaudeCode(bytes, "id", "/p"));
    }
}

}  // namespace
}  // namespace quorrin
