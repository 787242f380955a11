/*
 * Checks how requirement texts are parsed and then matched against a peer. Requirement::compile
 * gives either an object holding an identifier and a team or a false result with an error, and
 * isSatisfiedBy compares that object with a PeerIdentity filled in by hand, so no second process
 * or socket takes part.
 */
#include <gtest/gtest.h>

#include "platform/xpc/XPC.hpp"

namespace quorrin::xpc {
namespace {

// Stops before the team's quotes, so each case writes its own and can break them.
const std::string kTail = " and anchor apple generic and certificate leaf[subject.OU] = ";

TEST(Requirement, CompilesTheRequirementFormWithEscapes) {
    struct Case {
        std::string text, identifier, team;
    };
    // Without the C++ escaping, the second text holds a\\\"b, which unescapes to the four
    // characters a\"b.
    const std::vector<Case> cases = {
        {"identifier \"fr.quorrin.app\"" + kTail + "\"QRN7F4K2XA\"", "fr.quorrin.app", "QRN7F4K2XA"},
        // A backslash and a double quote inside the identifier, as the requirement builder escapes them.
        {"identifier \"a\\\\\\\"b\"" + kTail + "\"T\"", "a\\\"b", "T"},
        {"identifier \"\"" + kTail + "\"T\"", "", "T"},
        {"  identifier\t\"x\"   and anchor apple generic and certificate leaf[subject.OU]=\"T\"\n", "x", "T"},
    };
    for (const auto& c : cases) {
        auto r = Requirement::compile(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(r->identifier(), c.identifier);
        EXPECT_EQ(r->team(), c.team);
    }
}

TEST(Requirement, RejectsEverythingElse) {
    // In the first unbalanced text the identifier runs on to the quote before T, which closes it
    // and leaves T" over.
    const std::vector<std::string> texts = {
        "",
        "identifier \"fr.quorrin.app" + kTail + "\"T\"",       // unbalanced quotes
        "identifier \"fr.quorrin.app\"" + kTail + "\"T",       // unbalanced at the end
        "identifier \"x\"" + kTail + "\"T\\\"",                // escaped closing quote
        "identifier fr.quorrin.app" + kTail + "\"T\"",         // unquoted
        "identifier \"x\" and anchor apple and certificate leaf[subject.OU] = \"T\"",
        "identifier \"x\"" + kTail + "\"T\" or true",          // trailing text
        "identifier \"x\"",
        "anchor apple generic",
        "Identifier \"x\"" + kTail + "\"T\"",                  // words are case-sensitive
    };
    for (const auto& t : texts) EXPECT_FALSE(Requirement::compile(t)) << t;
}

TEST(Requirement, IsMetOnlyByARecordedPeerWithTheSameIdentifierAndTeam) {
    auto r = Requirement::compile("identifier \"QuorrinDaemon\"" + kTail + "\"QRN7F4K2XA\"");
    ASSERT_TRUE(r);
    PeerIdentity recorded{1000, 42, "/x/Quorrin.app/Contents/MacOS/QuorrinDaemon", "QuorrinDaemon", "QRN7F4K2XA", true, {}};
    EXPECT_TRUE(r->isSatisfiedBy(recorded));
    // Each variant starts again from the accepted peer, so a single changed field explains the
    // refusal.
    auto other = recorded;
    other.recorded = false;
    EXPECT_FALSE(r->isSatisfiedBy(other));
    other = recorded;
    other.teamIdentifier = "OTHERTEAM1";
    EXPECT_FALSE(r->isSatisfiedBy(other));
    other = recorded;
    other.identifier = "fr.quorrin.app";
    EXPECT_FALSE(r->isSatisfiedBy(other));
}

}  // namespace
}  // namespace quorrin::xpc
