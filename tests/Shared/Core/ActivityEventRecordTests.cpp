// Activity event records: journal lines, identity and repeats.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/ActivityEventRecord.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {
namespace {

// Builds the record the tests start from, varying only time and details. The target holds quotes
// and a line break on purpose, so every line written from it has to escape them.
ActivityEventRecord event(double at, std::optional<std::string> details = "Lancement de Claude") {
    return ActivityEventRecord{.timestamp = at,
                               .appName = "Claude",
                               .appIconSymbol = "sparkles",
                               .bundleIdentifier = "com.anthropic.claudefordesktop",
                               .kindRaw = "Écriture fichier",
                               .target = "~/Documents/\"notes\"\n.txt",
                               .details = std::move(details),
                               .severityRaw = "warning"};
}

// The journal line is written by hand; its bytes must stay the library's, whatever the texts
// and the time hold (bad UTF-8 goes through the library, which replaces it).
TEST(ActivityEventRecord, JournalLineHasTheJSONLibrarysBytes) {
    // The explicit length 13 is needed because a string built from the bare literal would stop at
    // the first NUL. The two bad UTF-8 texts differ: \xff can never begin a character, while \xc3
    // begins one that is cut off.
    const std::string texts[] = {"plain", "quote \" backslash \\", "controls \b\t\n\f\r \x01\x1f\x7f",
                                 std::string("nul \0 inside", 13), "français 🙂 \xe2\x80\xa8", "bad \xff byte",
                                 "cut \xc3", ""};
    // NAN and INFINITY have no JSON number, and the library writes null for them, so the
    // handwritten line must do the same. The very large and very small values test where the
    // library changes to exponent form.
    const double times[] = {0, 1.5, 1700000000, 1700000000.123456, -3.25, 1e21, 1e-7, NAN, INFINITY};
    for (const auto& text : texts) {
        for (double at : times) {
            // Eight texts, nine times and both forms give 144 lines. The form without details
            // carries facts instead, so the nested object is compared with the same awkward texts.
            for (bool withDetails : {true, false}) {
                auto e = event(at, withDetails ? std::optional<std::string>(text) : std::nullopt);
                e.target = "/t/" + text;
                e.appName = text;
                // Facts where there are no details, as the daemon writes them now.
                if (!withDetails)
                    e.facts = ActivityFacts{.action = ActivityFacts::Action::change,
                                            .operations = {ActivityFacts::Operation::rename},
                                            .zone = text,
                                            .other = text,
                                            .count = 3};
                SCOPED_TRACE(text + " at " + std::to_string(at));
                // This dump is compact, leaves non-ASCII text unescaped and replaces bad UTF-8.
                // With the default error handler the library would throw on the bad texts.
                EXPECT_EQ(e.jsonLine(), e.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
    }
}

TEST(ActivityEventRecord, JournalLineRoundTrips) {
    for (const auto& e : {event(1.5), event(1700000000.123456, std::nullopt), event(0)}) {
        const std::string line = e.jsonLine();
        // The journal holds one record a line, so the line break in the target must come out
        // escaped.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto back = ActivityEventRecord::fromJSONLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, e);
        // Equal records must hash alike, or a hashed container would miss a record read back from
        // the journal.
        EXPECT_EQ(back->hashValue(), e.hashValue());
    }
    const auto j = nlohmann::json::parse(event(1.5).jsonLine());
    EXPECT_EQ(j["timestamp"].get<double>(), 1.5);
    EXPECT_EQ(j["kindRaw"].get<std::string>(), "Écriture fichier");
    // Eight keys are the eight fields that event() sets. Absent details are left out instead of
    // written as null, which gives seven below; neither facts nor origin adds a key here.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(nlohmann::json::parse(event(1.5, std::nullopt).jsonLine()).size(), 7u);
}

// What happened travels as fields: every action, operation and outcome reads back as it was
// written; a journal written before (a French sentence, no facts) reads as it always did; facts
// that do not read leave the record readable, without facts.
TEST(ActivityEventRecord, FactsRoundTripAndOlderJournalsStillRead) {
    using F = ActivityFacts;
    const F samples[] = {
        {.action = F::Action::launch},
        {.action = F::Action::exit},
        {.action = F::Action::access, .operations = {F::Operation::read}, .outcome = F::Outcome::unanswered},
        {.action = F::Action::access, .operations = {F::Operation::remove}, .outcome = F::Outcome::undone},
        {.action = F::Action::access, .operations = {F::Operation::write}, .outcome = F::Outcome::refused},
        {.action = F::Action::access, .outcome = F::Outcome::refused},
        {.action = F::Action::change,
         .operations = {F::Operation::create, F::Operation::modify, F::Operation::rename},
         .zone = "Secrets",
         .other = "config.tmp"},
        {.action = F::Action::grouped, .zone = "Projets", .count = 7},
        {.action = F::Action::folder, .zone = "Travail"},
        {.action = F::Action::link, .other = "~/l"},
    };
    for (const auto& facts : samples) {
        auto e = event(12.5, std::nullopt);
        e.facts = facts;
        const std::string line = e.jsonLine();
        SCOPED_TRACE(line);
        // The reader returns an optional, and an empty one never equals a record, so a line that
        // fails to read fails this check too.
        EXPECT_EQ(ActivityEventRecord::fromJSONLine(line), e);
        // The same in the XPC dictionary's form.
        EXPECT_EQ(ActivityFacts::from(PlistValue(facts.dictionary())), facts);
    }

    const std::string older =
        R"({"appIconSymbol":"sparkles","appName":"Claude Code","bundleIdentifier":"com.anthropic.claude-code",)"
        R"("details":"Accès bloqué (mode Protection) : Claude Code → ~/Secrets/key","kindRaw":"Accès zone sensible",)"
        R"("severityRaw":"critical","target":"~/Secrets/key","timestamp":1700000000.25})";
    auto read = ActivityEventRecord::fromJSONLine(older);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->details, "Accès bloqué (mode Protection) : Claude Code → ~/Secrets/key");
    EXPECT_FALSE(read->facts);
    // Reading and writing an older line gives the same bytes. This needs the keys in alphabetical
    // order, as in the text above, and no new key for the missing facts or the origin.
    EXPECT_EQ(read->jsonLine(), older);

    // One bad part drops the facts as a whole: "access" is a known action, yet the outcome "maybe"
    // beside it leaves no facts. The other cases are an unknown action or operation, a count given
    // as text, no action, and a wrong type for the facts or the operations.
    for (const char* facts : {R"({"action":"teleport"})", R"({"action":"access","outcome":"maybe"})",
                              R"({"action":"change","operations":["chmod"]})", R"({"action":"grouped","count":"7"})",
                              R"({"operations":["read"]})", R"("access")", R"({"action":"change","operations":"remove"})"}) {
        const std::string line = std::string(R"({"appIconSymbol":"s","appName":"a","bundleIdentifier":"",)") +
                                 R"("facts":)" + facts + R"(,"kindRaw":"k","severityRaw":"info","target":"t","timestamp":1})";
        auto r = ActivityEventRecord::fromJSONLine(line);
        ASSERT_TRUE(r) << facts;
        EXPECT_FALSE(r->facts) << facts;
    }
}

// Whom the activity is of is a field: "origin" is written where the name alone would not
// say it, and a journal written before the key existed names no app by "Système" alone.
TEST(ActivityEventRecord, TheOriginIsAFieldAndOlderJournalsStillRead) {
    using O = ActivityEventRecord::Origin;
    struct Case {
        const char* appName;
        O origin;
        const char* written;  // the "origin" key's value, or nullptr when it is left out
    };
    // The key is left out only for an app under an ordinary name. "Système" gets it with either
    // origin, because a reader would otherwise take that name for an unknown one.
    const Case cases[] = {
        {"Claude", O::app, nullptr},
        {"Système", O::unknown, "unknown"},
        {"Système", O::app, "app"},  // an app that calls itself so is that app
        {"Claude", O::unknown, "unknown"},
    };
    for (const auto& c : cases) {
        auto e = event(3.5, std::nullopt);
        e.appName = c.appName;
        e.origin = c.origin;
        const std::string line = e.jsonLine();
        SCOPED_TRACE(line);
        EXPECT_EQ(line, e.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        const auto j = nlohmann::json::parse(line);
        if (c.written) EXPECT_EQ(j.value("origin", ""), c.written);
        else EXPECT_FALSE(j.contains("origin"));
        EXPECT_EQ(ActivityEventRecord::fromJSONLine(line), e);
    }
    // Before the key: the name decides; a value that is no origin is no key.
    const auto line = [](const std::string& appName, const std::string& origin) {
        // The origin argument is a whole member with its trailing comma, or nothing, so the line
        // stays valid JSON either way.
        return R"({"appIconSymbol":"s","appName":")" + appName + R"(","bundleIdentifier":"","kindRaw":"k",)" + origin +
               R"("severityRaw":"info","target":"t","timestamp":1})";
    };
    // An unknown word or a number in "origin" is not an error: the reader falls back to the name,
    // so 7 beside "Claude" still gives app.
    const std::tuple<std::string, std::string, O> older[] = {
        {"Système", "", O::unknown},
        {"Claude", "", O::app},
        {"Système", R"("origin":"nobody",)", O::unknown},
        {"Claude", R"("origin":7,)", O::app},
    };
    for (const auto& [appName, origin, expected] : older) {
        auto r = ActivityEventRecord::fromJSONLine(line(appName, origin));
        ASSERT_TRUE(r) << line(appName, origin);
        EXPECT_EQ(r->origin, expected) << line(appName, origin);
    }
}

// The app reads the daemon's dictionary with the record's own table: every field comes back,
// the time from "timestampEpoch", the facts and whom the activity is of included.
TEST(ActivityEventRecord, TheDaemonsDictionaryReadsBackAsTheRecordItSends) {
    auto withFacts = event(7.25, std::nullopt);
    withFacts.facts = ActivityFacts{.action = ActivityFacts::Action::access,
                                    .operations = {ActivityFacts::Operation::remove},
                                    .outcome = ActivityFacts::Outcome::undone,
                                    .reason = "user-refused"};
    auto unknown = event(8, std::nullopt);
    unknown.appName = ActivityEventRecord::unknownAppName;
    unknown.origin = ActivityEventRecord::Origin::unknown;
    // Differs from unknown in its origin alone, so it comes back equal only if the dictionary
    // carries that field.
    auto namedSo = unknown;  // an app that calls itself so
    namedSo.origin = ActivityEventRecord::Origin::app;
    for (const auto& e : {event(1.5), withFacts, unknown, namedSo}) {
        const PlistValue sent(e.dictionary());
        // The dictionary names the time differently from the journal line, so the two forms cannot
        // be swapped key for key.
        EXPECT_TRUE(sent.find("timestampEpoch") && !sent.find("timestamp"));
        EXPECT_EQ(ActivityEventRecord::from(sent), e);
    }
}

TEST(ActivityEventRecord, ReadingRules) {
    const std::string base = R"("appName":"A","appIconSymbol":"i","bundleIdentifier":"b",)"
                             R"("kindRaw":"k","target":"t","severityRaw":"info")";
    auto nullDetails = ActivityEventRecord::fromJSONLine("{\"timestamp\":2," + base + ",\"details\":null}");
    ASSERT_TRUE(nullDetails);
    EXPECT_FALSE(nullDetails->details);
    EXPECT_EQ(nullDetails->timestamp, 2.0);  // an integer is a number too
    // Details are optional, so a wrong type reads as no details and the record is kept. The same
    // mistake in the timestamp, below, refuses the whole line.
    auto wrongDetails = ActivityEventRecord::fromJSONLine("{\"timestamp\":2," + base + ",\"details\":7}");
    ASSERT_TRUE(wrongDetails);
    EXPECT_FALSE(wrongDetails->details);

    // Refused input gives an empty result, whether a required field is missing or mistyped, the
    // text is cut short or empty, the top level is an array, or the bytes are not UTF-8.
    for (const std::string& bad : {"{\"timestamp\":\"2024-01-01\"," + base + "}", "{" + base + "}",
                                  std::string("{\"timestamp\":2,\"appName\":\"A\"}"),
                                  "{\"timestamp\":2," + base.substr(0, base.size() - 20) + "}",
                                  std::string("{\"timestamp\":2,"), std::string(""), std::string("[1,2]"),
                                  std::string("\xff\xfe")}) {
        EXPECT_FALSE(ActivityEventRecord::fromJSONLine(bad)) << bad;
    }
}

TEST(ActivityEventRecord, InvalidUTF8IsWrittenNotThrown) {
    ActivityEventRecord e = event(3);
    e.target = "/tmp/\xff\xfe.txt";
    std::string line;
    EXPECT_NO_THROW(line = e.jsonLine());
    auto back = ActivityEventRecord::fromJSONLine(line);
    ASSERT_TRUE(back);
    // Each bad byte becomes its own U+FFFD, the three bytes EF BF BD. The record read back
    // therefore differs from the one written.
    EXPECT_EQ(back->target, "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

TEST(ActivityEventRecord, IdShowsTheShortestTime) {
    // The id joins time, bundle identifier and kind. A whole number of seconds keeps its ".0", and
    // 0.1 below stays "0.1" without further digits.
    EXPECT_EQ(event(1700000000).id(), "1700000000.0|com.anthropic.claudefordesktop|Écriture fichier");
    EXPECT_EQ(event(1.5).id(), "1.5|com.anthropic.claudefordesktop|Écriture fichier");
    EXPECT_EQ(event(0.1).id().substr(0, 4), "0.1|");
    ActivityEventRecord other = event(1700000000);
    other.target = "elsewhere";
    // The target is no part of the id, so two records of one app, kind and time share it. It
    // cannot serve as a unique key.
    EXPECT_EQ(other.id(), event(1700000000).id());
}

TEST(ActivityEventRecord, Repeats) {
    const auto a = event(100);
    // Times half a millisecond apart still count as a repeat, in either direction; two
    // milliseconds apart do not.
    EXPECT_TRUE(a.repeats(event(100.0005)));
    EXPECT_TRUE(event(100.0005).repeats(a));
    EXPECT_FALSE(a.repeats(event(100.002)));

    auto icon = a;
    icon.appIconSymbol = "other";
    // The icon is ignored by repeats() but not by equality, so the two comparisons are not
    // interchangeable.
    EXPECT_TRUE(a.repeats(icon));
    EXPECT_NE(a, icon);

    // Details against none is a difference, while none on both sides is a match.
    EXPECT_FALSE(a.repeats(event(100, std::nullopt)));
    EXPECT_TRUE(event(100, std::nullopt).repeats(event(100, std::nullopt)));

    // Pointers to members let one loop change each text field in turn; a difference in a single
    // one is enough to end the repeat.
    for (auto field : {&ActivityEventRecord::kindRaw, &ActivityEventRecord::target, &ActivityEventRecord::appName,
                       &ActivityEventRecord::bundleIdentifier, &ActivityEventRecord::severityRaw}) {
        auto changed = a;
        changed.*field += "x";
        EXPECT_FALSE(a.repeats(changed));
    }
}

}  // namespace
}  // namespace quorrin
