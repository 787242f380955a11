/*
 * Checks the figures and the CSV text of an alert report, and the grouping of activity into runs
 * and folders. Alerts are filtered by period, counted into hourly or daily buckets that follow a
 * calendar's time zone, and ranked by title or zone. The current instant and the calendar are
 * passed in, so results do not depend on the clock or the machine's time zone. The last tests fix
 * the exact CSV bytes and the keys used for grouping.
 */
#include <gtest/gtest.h>

#include "Shared/App/AlertReport.hpp"

namespace quorrin {
namespace {

// 2025-01-15 12:30:00 UTC.
constexpr double kNow = 1'736'944'200.0;
constexpr double kHour = 3600, kDay = 86400;

// Identifiers are random, so records with equal contents remain distinct alerts. The target comes
// last because most calls leave it out.
AlertRecord rec(double timestamp, std::string severity = "critical", std::string title = "T",
                std::optional<std::string> target = std::nullopt) {
    return AlertRecord{UUID::random(), std::move(title), "B", std::move(severity), timestamp, "App", "i",
                       std::move(target)};
}

const ReportCalendar utc("UTC");

TEST(AlertReport, AlertsWithinThePeriod) {
    // Both ends of the period are included: now - 100 and now stay, while now - 101 and the future
    // now + 1 go. The kept records stay in the order given.
    const auto kept = AlertReport::alerts({rec(kNow - 100), rec(kNow - 101), rec(kNow + 1), rec(kNow)}, 100, kNow);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].timestamp, kNow - 100);
    EXPECT_EQ(kept[1].timestamp, kNow);
}

// The chart covers the period asked for, whatever the alerts' ages: "30 jours" is thirty
// days, the empty ones included.
TEST(AlertReport, ChartWindowIsThePeriodAskedFor) {
    using W = AlertReport::ChartWindow;
    for (const auto& [period, expected] : std::vector<std::pair<double, W>>{
             {kDay, {kDay, true}}, {3 * kDay, {3 * kDay, false}}, {7 * kDay, {7 * kDay, false}},
             {30 * kDay, {30 * kDay, false}}}) {
        EXPECT_EQ(AlertReport::chartWindow(period), expected) << period;
        const auto window = AlertReport::chartWindow(period);
        // One day is drawn as 24 hourly buckets, and longer periods as one bucket per day, so 30
        // days must give 30 buckets even with no alerts.
        EXPECT_EQ(AlertReport::buckets({}, window.period, window.byHour, kNow, utc).size(),
                  static_cast<std::size_t>(window.byHour ? 24 : period / kDay));
    }
}

TEST(AlertReport, Buckets) {
    // Two days by the hour make 48 buckets. The last starts at 12:00, since now is 12:30, and the
    // first starts 47 hours before that.
    const auto hourly = AlertReport::buckets({}, 2 * kDay, true, kNow, utc);
    ASSERT_EQ(hourly.size(), 48u);
    EXPECT_EQ(hourly.back().day, kNow - 30 * 60);  // the current hour
    EXPECT_EQ(hourly.front().day, kNow - 30 * 60 - 47 * kHour);
    // A period of zero still gives one bucket, the current one.
    EXPECT_EQ(AlertReport::buckets({}, 0, true, kNow, utc).size(), 1u);

    // Taking 12.5 hours from 12:30 gives midnight UTC, the start of today's bucket.
    const double today = kNow - 12.5 * kHour;
    // In the expected counts the numbers after the day are info, warning and critical. Today gets
    // the critical record at midnight and the info one at 12:30, hence 1, 0, 1. The record one
    // second before midnight falls into yesterday.
    const auto daily = AlertReport::buckets(
        {rec(today), rec(today - 1, "warning"), rec(today - kDay, "success"), rec(today - 7 * kDay), rec(kNow, "info")},
        7 * kDay, false, kNow, utc);
    ASSERT_EQ(daily.size(), 7u);
    EXPECT_EQ(daily.back(), (AlertReport::DayCount{today, 1, 0, 1}));  // a record at a bucket's start is in it
    EXPECT_EQ(daily[5], (AlertReport::DayCount{today - kDay, 1, 1, 0}));  // "success" counts as info
    EXPECT_EQ(daily[4], (AlertReport::DayCount{today - 2 * kDay, 0, 0, 0}));
    EXPECT_EQ(daily.front().day, today - 6 * kDay);
    EXPECT_EQ(daily.front().total(), 0);  // older than the first bucket: not counted

    // Days follow the time zone's midnight.
    const auto paris = AlertReport::buckets({}, kDay * 2, false, kNow, ReportCalendar("Europe/Paris"));
    // Paris is one hour ahead of UTC in January, so its midnight comes an hour earlier than UTC's.
    EXPECT_EQ(paris.back().day, today - kHour);
}

TEST(AlertReport, RankingAndZones) {
    // A and B tie at 2, and the tie is settled by label, so the limit of two keeps A and drops B.
    EXPECT_EQ(AlertReport::ranked({{"B", 2}, {"A", 2}, {"C", 5}}, 2),
              (std::vector<AlertReport::LabelCount>{{"C", 5}, {"A", 2}}));
    EXPECT_TRUE(AlertReport::ranked({{"A", 1}}, 0).empty());
    EXPECT_EQ(AlertReport::countsByTitle({rec(1, "x", "b"), rec(2, "x", "a"), rec(3, "x", "b")}, 6),
              (std::vector<AlertReport::LabelCount>{{"b", 2}, {"a", 1}}));

    const std::vector<AlertReport::Zone> zones{{"P", "/Users/u/dev"}, {"C", "/Users/u/dev/app"}, {"S", "/Users/u/s/"}};
    // The first target lies in both P and C but is counted once, for P. "devtools" merely starts
    // like "dev" and is in no zone, and a record without a target is not counted. The last target
    // matches S despite the zone's trailing slash.
    const auto counts = AlertReport::countsByZone({rec(1, "c", "t", "/Users/u/dev/app/x"),
                                                   rec(2, "c", "t", "/Users/u/devtools/x"), rec(3, "c", "t"),
                                                   rec(4, "c", "t", "/Users/u/s")},
                                                  zones, 8);
    EXPECT_EQ(counts, (std::vector<AlertReport::LabelCount>{{"P", 1}, {"S", 1}}));

    // "~" zones and targets stand for the home folder; folder boundaries still hold.
    const std::vector<AlertReport::Zone> home{{"Doc", "~/Doc"}, {"SSH", "~/.ssh"}};
    // "Documents" must not count for "Doc". The other Doc targets match, one written with "~" and
    // one being the folder itself.
    EXPECT_EQ(AlertReport::countsByZone({rec(1, "c", "t", "/home/alice/Documents/a"), rec(2, "c", "t", "/home/alice/.ssh/id"),
                                         rec(3, "c", "t", "~/Doc/x"), rec(4, "c", "t", "/home/alice/Doc")},
                                        home, 8, "/home/alice"),
              (std::vector<AlertReport::LabelCount>{{"Doc", 2}, {"SSH", 1}}));
}

TEST(AlertReport, CSVIsExact) {
    auto a = rec(1741079100.4, "critical", "=SUM(A1)", "/a;b");
    auto b = rec(1741079000, "warning", "Dit \"bonjour\"", std::nullopt);
    b.appName = "-x";
    // Rows come out oldest first although the newer alert is passed first, and the fraction of a
    // second is dropped. Inner quotes are doubled, and a leading "=" or "-" gets an apostrophe.
    EXPECT_EQ(AlertReport::csv({a, b}, AlertReport::csvHeader),
              "date;gravité;titre;application;cible\n"
              "\"2025-03-04T09:03:20Z\";\"warning\";\"Dit \"\"bonjour\"\"\";\"'-x\";\"\"\n"
              "\"2025-03-04T09:05:00Z\";\"critical\";\"'=SUM(A1)\";\"App\";\"/a;b\"\n");
    EXPECT_EQ(AlertReport::csv({}, "h"), "h\n");
    EXPECT_EQ(AlertReport::csvField("+1"), "\"'+1\"");
    EXPECT_EQ(AlertReport::csvField("@x"), "\"'@x\"");
    // Cells spreadsheets read as formulas after skipping a tab or carriage return, and
    // invalid UTF-8, which is replaced as in the JSON export.
    struct Row {
        std::string in, out;
    };
    // A tab gets the apostrophe at the start of a cell but not in the middle of one. Each invalid
    // byte here becomes the replacement character, and the quote after the second one is still
    // doubled.
    for (const Row& row : {Row{"\t=1+1", "\"'\t=1+1\""}, Row{"\r=cmd", "\"'\r=cmd\""}, Row{"a\tb", "\"a\tb\""},
                           Row{"caf\xc3", "\"caf\xef\xbf\xbd\""}, Row{"\xff\"x", "\"\xef\xbf\xbd\"\"x\""},
                           Row{"été", "\"été\""}})
        EXPECT_EQ(AlertReport::csvField(row.in), row.out) << row.in;
}

TEST(ActivityGrouping, RunsAndFolderKeys) {
    // The later A starts a new run because B stands between, so runs join neighbours only.
    const std::vector<std::string> keys{"A", "A", "B", "A", "Me\u0301", "M\u00e9"};
    const auto runs = ActivityGrouping::runs(keys, [](const std::string& k) { return k; });
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[3].size(), 2u);  // canonically equivalent keys share a run
    EXPECT_TRUE(ActivityGrouping::runs(std::vector<int>{}, [](int) { return std::string(); }).empty());

    // At most three parts of the folder path are kept after the file name is dropped, and "~"
    // counts as one: "~/a/b/c/d" gives "~/a/b". Relative paths and bare slashes come back
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/u/p/src/main.c", "/Users/u/p"}, {"/Users/u/f.txt", "/Users/u"}, {"/f.txt", "/"},
        {"~/notes.md", "~"}, {"~/a/b/c/d", "~/a/b"}, {"relative/x", "relative/x"}, {"/", "/"}, {"//", "//"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(ActivityGrouping::folderKey(path, 3), key) << path;
}

}  // namespace
}  // namespace quorrin
