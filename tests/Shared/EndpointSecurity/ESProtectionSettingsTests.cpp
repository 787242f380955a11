#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"
#include "Shared/EndpointSecurity/ESTime.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using Exception = ESProtectionRules::Exception;

const std::string fixtures = std::string(QUORRIN_FIXTURES) + "/Shared/EndpointSecurity";

ESProtectionSettings parse(const std::string& json) { return ESProtectionSettings(std::optional<std::string>(json)); }

TEST(ESProtectionSettings, UnreadableOrMalformedContentsGiveTheDefaults) {
    const ESProtectionSettings defaults;
    for (const auto& data : std::vector<std::optional<std::string>>{std::nullopt, "", "not json", "[{\"enabled\":true}]",
                                                                     "\"enabled\"", "{\"enabled\": true,"}) {
        ESProtectionSettings s(data);
        EXPECT_EQ(s, defaults) << data.value_or("<none>");
        EXPECT_FALSE(s.ask);
        EXPECT_EQ(s.lease, 120);
    }
}

TEST(ESProtectionSettings, KeysReadByTheirOwnRules) {
    auto onlyEnabled = parse(R"({"enabled": true})");
    EXPECT_TRUE(onlyEnabled.enabled);
    EXPECT_TRUE(onlyEnabled.ask);  // a readable object without "ask" means Ask mode on
    EXPECT_EQ(onlyEnabled.lease, 120);
    EXPECT_EQ(onlyEnabled.paths, std::nullopt);
    EXPECT_TRUE(onlyEnabled.trusted.empty());
    EXPECT_TRUE(onlyEnabled.exceptions.empty());

    EXPECT_FALSE(parse(R"({"enabled": "true"})").enabled);
    EXPECT_FALSE(parse(R"({"enabled": 1})").enabled);
    EXPECT_TRUE(parse(R"({"ask": "no"})").ask);
    EXPECT_FALSE(parse(R"({"ask": false})").ask);

    const std::map<std::string, double> leases{{"5", 10},    {"10", 10},   {"10.5", 10.5}, {"600", 600},
                                               {"601", 600}, {"-3", 10},   {"\"60\"", 120}, {"null", 120},
                                               {"1e300", 600}};
    for (const auto& [text, lease] : leases) EXPECT_EQ(parse("{\"lease\": " + text + "}").lease, lease) << text;

    EXPECT_EQ(parse(R"({"paths": []})").paths, std::vector<std::string>{});
    EXPECT_EQ(parse(R"({"paths": ["/a", 3]})").paths, std::nullopt);
    EXPECT_EQ(parse(R"({"trusted": ["", "git"]})").trusted, std::vector<std::string>{"git"});
    EXPECT_TRUE(parse(R"({"trusted": ["git", 1]})").trusted.empty());
}

TEST(ESProtectionSettings, Exceptions) {
    auto s = parse(R"({"exceptions": [
        {"tool": "t1", "path": "/a"},
        {"tool": "t2", "path": "/b", "until": "soon"},
        {"tool": "t3", "path": "/c", "until": 1234.5},
        {"path": "/d"},
        {"tool": "t5", "path": 5}
    ]})");
    EXPECT_EQ(s.exceptions, (std::vector<Exception>{{"t1", "/a", ESTime::distantFuture},
                                                    {"t2", "/b", ESTime::distantFuture},
                                                    {"t3", "/c", 1234.5}}));
    // One element that is not an object empties the whole list.
    EXPECT_TRUE(parse(R"({"exceptions": [{"tool": "t1", "path": "/a"}, 3]})").exceptions.empty());
    EXPECT_TRUE(parse(R"({"exceptions": {"tool": "t1", "path": "/a"}})").exceptions.empty());
}

TEST(ESProtectionSettings, RulesFromTheFileTheAppWrites) {
    auto s = ESProtectionSettings::read(fixtures + "/protection-app-written.json");
    ASSERT_TRUE(s.enabled);
    EXPECT_FALSE(s.ask);
    EXPECT_EQ(s.lease, 45);
    EXPECT_EQ(s.trusted, (std::vector<std::string>{"git", "ssh", "/opt/homebrew/bin/rg"}));

    // Folders that do not exist (per the resolver) are left out, with their parents.
    const std::map<std::string, std::string> existing{{"/Users/a/Secret", "/Users/a/Secret"},
                                                      {"/Users/a/Projects", "/Volumes/Work/Projects"},
                                                      {"/Users/a/Library/Application Support/Quorrin",
                                                       "/Users/a/Library/Application Support/Quorrin"}};
    int resolverCalls = 0;
    ESProtectionSettings::Resolver resolve = [&](const std::string& p) -> std::optional<std::string> {
        ++resolverCalls;
        auto it = existing.find(p);
        if (it == existing.end()) return std::nullopt;
        return it->second;
    };
    const double now = 1'800'000'000;
    auto rules = s.rules({"/Users/a/Secret", "/Users/a/Gone/deep", "/Users/a/Projects"},
                         {"/Users/a/Library/Application Support/Quorrin"}, std::string("/Users/a"),
                         std::string("/Users/a/Library/Application Support/Quorrin/protection.json"), resolve, now);
    EXPECT_EQ(rules.paths(), (std::vector<std::string>{"/Users/a/Secret", "/Volumes/Work/Projects"}));
    EXPECT_EQ(rules.trusted(),
              (std::vector<std::string>{"ssh", "ssh-agent", "ssh-add", "ssh-keygen", "git", "/opt/homebrew/bin/rg"}));
    // Each exception comes through whole: its folder resolved, its end and its operations kept.
    EXPECT_EQ(rules.exceptions(), (std::vector<Exception>{{"com.openai.codex", "/Volumes/Work/Projects", ESTime::distantFuture},
                                                          {"com.anthropic.claude-code", "/Users/a/Secret", 1800003600, ESGrantScope::read}}));
    EXPECT_EQ(rules.until(), now + 45);
    EXPECT_FALSE(rules.ask());
    EXPECT_EQ(rules.guarded(), (std::vector<std::string>{"/Users/a/Library/Application Support/Quorrin"}));
    // Parents below home first (nearest first), then those above home and outside it:
    // the parent of a zone on another volume is protected too.
    EXPECT_EQ(rules.ancestors(),
              (std::vector<std::string>{"/Users/a/Library/Application Support", "/Users/a/Library", "/Users/a",
                                        "/Users", "/Volumes/Work", "/Volumes"}));
    EXPECT_EQ(rules.policyFile(), "/Users/a/Library/Application Support/Quorrin/protection.json");
    EXPECT_GT(resolverCalls, 0);
    EXPECT_EQ(rules.decide("/Volumes/Work", std::string_view("/Volumes/W2"), true, now,
                           [] { return ESProcessFacts{"/usr/local/bin/codex", false, "com.openai.codex"}; }),
              ESProtectionVerdict::refused);
}

TEST(ESProtectionSettings, DisabledOrEmptySettingsRules) {
    EXPECT_EQ(ESProtectionSettings().rules({"/Users/a/S"}, {}, {}, {}, {}, 0), ESProtectionRules::off());
    EXPECT_EQ(parse(R"({"enabled": "true"})").rules({"/Users/a/S"}, {}, {}, {}, {}, 0), ESProtectionRules::off());

    auto empty = parse(R"({"enabled": true, "paths": []})")
                     .rules({"/Users/a/S"}, {"/Users/a/G"}, std::string("/Users/a"), std::nullopt, {}, 100);
    EXPECT_TRUE(empty.paths().empty());
    EXPECT_EQ(empty.guarded(), std::vector<std::string>{"/Users/a/G"});
    EXPECT_FALSE(empty.ancestors().empty());
    EXPECT_EQ(empty.until(), 220);

    auto fromPaths = parse(R"({"enabled": true, "paths": ["/Users/a/P", "/", "rel"], "trusted": ["ssh"]})")
                         .rules({"/Users/a/S"}, {}, std::nullopt, std::nullopt, {}, 0);
    EXPECT_EQ(fromPaths.paths(), std::vector<std::string>{"/Users/a/P"});
    EXPECT_EQ(fromPaths.trusted(), ESProtectionRules::defaultTrusted());
    EXPECT_EQ(fromPaths.ancestors(), (std::vector<std::string>{"/Users/a", "/Users"}));
}

class SafeFileReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "quorrin-es-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& contents) {
        auto p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    fs::path dir_;
};

TEST_F(SafeFileReadTest, ReadsOnlySmallRegularFilesWithoutFollowingALastLink) {
    auto settings = write("protection.json", R"({"enabled": true})");
    EXPECT_EQ(safeReadFile(settings), R"({"enabled": true})");
    EXPECT_TRUE(ESProtectionSettings::read(settings).enabled);
    EXPECT_EQ(safeReadFile(write("empty", "")), "");

    fs::create_symlink(settings, dir_ / "link.json");
    EXPECT_EQ(safeReadFile((dir_ / "link.json").string()), std::nullopt);
    EXPECT_FALSE(ESProtectionSettings::read((dir_ / "link.json").string()).enabled);

    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(safeReadFile((dir_ / "fifo").string()), std::nullopt);  // returns at once, no writer needed

    EXPECT_EQ(safeReadFile(dir_.string()), std::nullopt);
    EXPECT_EQ(safeReadFile((dir_ / "missing").string()), std::nullopt);
    EXPECT_EQ(safeReadFile(""), std::nullopt);

    EXPECT_EQ(safeReadFile(write("ten", "0123456789"), 10), "0123456789");
    EXPECT_EQ(safeReadFile(write("eleven", "0123456789A"), 10), std::nullopt);
    {
        // Just above 8 MiB: refused with the default limit.
        auto big = (dir_ / "big").string();
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kSafeReadMaxBytes));
        out.put('x');
    }
    EXPECT_EQ(safeReadFile((dir_ / "big").string()), std::nullopt);
}

}  // namespace
}  // namespace quorrin
