// Alert rule matcher.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Shared/Core/RuleMatcher.hpp"
#include "TestSupport.hpp"

namespace quorrin {
namespace {

namespace R = RuleMatcher;

TEST(RuleMatcher, PathPatterns) {
    test::ScopedHome home("/Users/u/");  // a trailing "/" on $HOME does not matter
    struct Case {
        std::string pattern, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"~/.ssh/**", "/Users/u/.ssh/id_rsa", true},
        {"~/.ssh/**", "/Users/u/.ssh", true},            // the folder itself
        {"~/.ssh/**", "/Users/u/.sshkeys", false},       // a sibling with a longer name
        {"/Users/u/.ssh/**", "~/.ssh/a/b", true},        // "~" and the full home path are one
        {"~/.ssh/*", "/Users/u/.ssh/keys/id_rsa", true}, // a plain folder + "/*" is a subtree
        {"~/.ssh/*", "/Users/u/.ssh", true},
        {"~/.aws", "/Users/u/.aws/credentials", true},   // no wildcard: file or subtree
        {"~/.aws/", "/Users/u/.aws", true},
        {"~/.aws", "/Users/u/.aws2", false},
        {"~", "/Users/u/anything", true},
        {"~/*/secrets/*", "/Users/u/a/b/secrets/x", true},  // fnmatch: "*" crosses "/"
        {"~/*/secrets/*", "/Users/u/secrets/x", false},
        {"/Users/u/*.pem", "~/certs/server.pem", true},
        {"~/a?c", "/Users/u/a/c", true},                 // "?" matches "/" too
        {"~/[ab]*.txt", "/Users/u/b1.txt", true},
        {"~/[ab].txt", "/Users/u/[ab].txt", true},       // brackets alone do not make a shell pattern
        {"~/*.key", "/Users/other/x.key", false},
        {"/etc/*", "/etc/hosts", true},                  // outside the home folder
        {"  \t~/.ssh/**\xE2\x80\x83 ", "/Users/u/.ssh/id", true},  // blanks and an em space trimmed
        {"~/.ssh/**\n", "/Users/u/.ssh/id", false},      // line breaks are not blanks
        {"   ", "/Users/u/x", false},
        {"", "/Users/u/x", false},
        {"~/Caf\xC3\xA9/*.txt", "/Users/u/Cafe\xCC\x81/a.txt", true},  // canonical equivalence
    };
    for (const auto& c : cases) EXPECT_EQ(R::pathMatches(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

TEST(RuleMatcher, WithoutAHomeFolderPathsStayAsWritten) {
    test::ScopedHome home("");
    EXPECT_TRUE(R::pathMatches("/Users/u/.ssh/**", "/Users/u/.ssh/id_rsa"));
    EXPECT_FALSE(R::pathMatches("~/.ssh/**", "/Users/u/.ssh/id_rsa"));
}

TEST(RuleMatcher, OutcomePriorities) {
    test::ScopedHome home("/Users/u");
    const std::string path = "/Users/u/.ssh/id_rsa";
    auto spec = [](R::Trigger t, bool logOnly, int priority, bool all = true) {
        return R::Spec{.trigger = std::move(t), .coversAllApps = all, .logOnly = logOnly, .priority = priority};
    };
    const auto ssh = R::Trigger::path("~/.ssh/**");

    EXPECT_EQ(R::outcome(path, std::nullopt, {}), R::Outcome::none());
    EXPECT_EQ(R::outcome(path, std::nullopt, {spec(ssh, false, 4, false)}), R::Outcome::none());
    EXPECT_EQ(R::outcome(path, std::nullopt, {spec(ssh, true, 4)}), R::Outcome::journalOnly());

    std::vector<R::Spec> rules = {spec(ssh, true, 4), spec(ssh, false, 2)};
    EXPECT_EQ(R::outcome(path, std::nullopt, rules), R::Outcome::alert(false));
    rules.push_back(spec(ssh, false, 4));
    EXPECT_EQ(R::outcome(path, std::nullopt, rules), R::Outcome::alert(true));
    std::reverse(rules.begin(), rules.end());
    EXPECT_EQ(R::outcome(path, std::nullopt, rules), R::Outcome::alert(true));
    EXPECT_EQ(R::outcome(path, std::nullopt, {spec(ssh, false, 7)}), R::Outcome::alert(true));
    EXPECT_EQ(R::outcome("/Users/u/Documents/a", std::nullopt, rules), R::Outcome::none());

    const auto keys = R::Trigger::category("Identifiants & clés");
    EXPECT_EQ(R::outcome(path, std::nullopt, {spec(keys, false, 3)}), R::Outcome::none());
    EXPECT_EQ(R::outcome(path, "Identifiants & clés", {spec(keys, false, 3)}), R::Outcome::alert(false));
    EXPECT_EQ(R::outcome(path, "identifiants & clés", {spec(keys, false, 3)}), R::Outcome::none());
    EXPECT_EQ(R::outcome(path, "Identifiants & clés", {spec(R::Trigger::other(), false, 4)}), R::Outcome::none());
}

TEST(RuleMatcher, ValueEquality) {
    EXPECT_EQ(R::Outcome::none(), (R::Outcome{R::Outcome::Kind::none, true}));
    EXPECT_NE(R::Outcome::alert(true), R::Outcome::alert(false));
    EXPECT_EQ(R::Trigger::other(), (R::Trigger{R::Trigger::Kind::other, "x"}));
    EXPECT_NE(R::Trigger::path("a"), R::Trigger::category("a"));
}

}  // namespace
}  // namespace quorrin
