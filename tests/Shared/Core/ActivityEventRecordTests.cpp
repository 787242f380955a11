// Activity event records: journal lines, identity and repeats.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {
namespace {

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
    const std::string texts[] = {"plain", "quote \" backslash \\", "controls \b\t\n\f\r \x01\x1f\x7f",
                                 std::string("nul \0 inside", 13), "français 🙂 \xe2\x80\xa8", "bad \xff byte",
                                 "cut \xc3", ""};
    const double times[] = {0, 1.5, 1700000000, 1700000000.123456, -3.25, 1e21, 1e-7, NAN, INFINITY};
    for (const auto& text : texts) {
        for (double at : times) {
            for (bool withDetails : {true, false}) {
                auto e = event(at, withDetails ? std::optional<std::string>(text) : std::nullopt);
                e.target = "/t/" + text;
                e.appName = text;
                SCOPED_TRACE(text + " at " + std::to_string(at));
                EXPECT_EQ(e.jsonLine(), e.toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }
        }
    }
}

TEST(ActivityEventRecord, JournalLineRoundTrips) {
    for (const auto& e : {event(1.5), event(1700000000.123456, std::nullopt), event(0)}) {
        const std::string line = e.jsonLine();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        auto back = ActivityEventRecord::fromJSONLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, e);
        EXPECT_EQ(back->hashValue(), e.hashValue());
    }
    const auto j = nlohmann::json::parse(event(1.5).jsonLine());
    EXPECT_EQ(j["timestamp"].get<double>(), 1.5);
    EXPECT_EQ(j["kindRaw"].get<std::string>(), "Écriture fichier");
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(nlohmann::json::parse(event(1.5, std::nullopt).jsonLine()).size(), 7u);
}

TEST(ActivityEventRecord, ReadingRules) {
    const std::string base = R"("appName":"A","appIconSymbol":"i","bundleIdentifier":"b",)"
                             R"("kindRaw":"k","target":"t","severityRaw":"info")";
    auto nullDetails = ActivityEventRecord::fromJSONLine("{\"timestamp\":2," + base + ",\"details\":null}");
    ASSERT_TRUE(nullDetails);
    EXPECT_FALSE(nullDetails->details);
    EXPECT_EQ(nullDetails->timestamp, 2.0);  // an integer is a number too
    auto wrongDetails = ActivityEventRecord::fromJSONLine("{\"timestamp\":2," + base + ",\"details\":7}");
    ASSERT_TRUE(wrongDetails);
    EXPECT_FALSE(wrongDetails->details);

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
    EXPECT_EQ(back->target, "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

TEST(ActivityEventRecord, IdShowsTheShortestTime) {
    EXPECT_EQ(event(1700000000).id(), "1700000000.0|com.anthropic.claudefordesktop|Écriture fichier");
    EXPECT_EQ(event(1.5).id(), "1.5|com.anthropic.claudefordesktop|Écriture fichier");
    EXPECT_EQ(event(0.1).id().substr(0, 4), "0.1|");
    ActivityEventRecord other = event(1700000000);
    other.target = "elsewhere";
    EXPECT_EQ(other.id(), event(1700000000).id());
}

TEST(ActivityEventRecord, Repeats) {
    const auto a = event(100);
    EXPECT_TRUE(a.repeats(event(100.0005)));
    EXPECT_TRUE(event(100.0005).repeats(a));
    EXPECT_FALSE(a.repeats(event(100.002)));

    auto icon = a;
    icon.appIconSymbol = "other";
    EXPECT_TRUE(a.repeats(icon));
    EXPECT_NE(a, icon);

    EXPECT_FALSE(a.repeats(event(100, std::nullopt)));
    EXPECT_TRUE(event(100, std::nullopt).repeats(event(100, std::nullopt)));

    for (auto field : {&ActivityEventRecord::kindRaw, &ActivityEventRecord::target, &ActivityEventRecord::appName,
                       &ActivityEventRecord::bundleIdentifier, &ActivityEventRecord::severityRaw}) {
        auto changed = a;
        changed.*field += "x";
        EXPECT_FALSE(a.repeats(changed));
    }
}

}  // namespace
}  // namespace quorrin
