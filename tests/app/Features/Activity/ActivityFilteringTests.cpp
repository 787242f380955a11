// The journal's filtering, ordering and folding into runs.
#include <gtest/gtest.h>

#include "app/Features/Activity/ActivityFiltering.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::event;
using test::kNow;

// Events built here are alike except for what a test passes, so only that can decide the outcome.
// A negative secondsAgo gives an event in the future.
ActivityEvent at(double secondsAgo, std::string app = "Claude", DSStatusKind severity = DSStatusKind::info,
                 std::string target = "/Users/ana/projets/app/main.swift", K kind = K::fileRead) {
    return event(kind, std::move(target), severity, kNow - secondsAgo, std::move(app));
}

// App names in result order serve as markers: one comparison shows both which events were kept and
// how they were sorted.
std::vector<std::string> apps(const std::vector<ActivityEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.appName);
    return out;
}

TEST(ActivityTimeRange, RawValuesAndSpans) {
    EXPECT_EQ(rawValue(ActivityTimeRange::last1h), "1 heure");
    EXPECT_EQ(rawValue(ActivityTimeRange::all), "Tout");
    EXPECT_EQ(fromRawValue<ActivityTimeRange>(std::string_view("7 jours")), ActivityTimeRange::last7d);
    // Raw values are matched exactly; the capital J alone makes the lookup fail.
    EXPECT_EQ(fromRawValue<ActivityTimeRange>(std::string_view("7 Jours")), std::nullopt);
    EXPECT_EQ(allCases<ActivityTimeRange>().size(), 5u);

    // Exactly one span old is inside, half a second more is not; the future always is.
    EXPECT_TRUE(contains(ActivityTimeRange::last1h, kNow - 3600, kNow));
    EXPECT_FALSE(contains(ActivityTimeRange::last1h, kNow - 3600.5, kNow));
    // Ninety days ahead is further than the longest bounded span, so a test on the distance from
    // now, ignoring its sign, would fail here.
    for (auto range : allCases<ActivityTimeRange>()) EXPECT_TRUE(contains(range, kNow + 86400 * 90, kNow));
    EXPECT_TRUE(contains(ActivityTimeRange::all, 0, kNow));
    // 30 days are 30 × 86400 = 2592000 seconds; this is one second beyond.
    EXPECT_FALSE(contains(ActivityTimeRange::last30d, kNow - 2592001, kNow));
}

TEST(ActivityFiltering, NoEventsGiveNothing) {
    ActivityViewState view;
    EXPECT_TRUE(view.filteredEvents({}, kNow).empty());
    EXPECT_TRUE(eventRuns({}).empty());
    EXPECT_TRUE(allAppNames({}).empty());
}

TEST(ActivityFiltering, PeriodChipsAndScopeCombine) {
    // The last event is newer than the one before it, so the results below also depend on sorting.
    const std::vector<ActivityEvent> events{
        at(10, "A", DSStatusKind::critical),         at(20, "B", DSStatusKind::success),
        at(30, "A", DSStatusKind::neutral),          at(40, "B", DSStatusKind::info),
        at(7200, "A", DSStatusKind::warning),        at(50, "C", DSStatusKind::info, "/x", K::networkOut),
    };
    // The same view is kept throughout, so each step adds to the filters still set by the earlier
    // ones.
    ActivityViewState view;
    view.timeRange = ActivityTimeRange::last1h;
    // The event 7200 seconds old falls outside the hour; the others come out at 10, 20, 30, 40 and
    // 50 seconds.
    EXPECT_EQ(apps(view.filteredEvents(events, kNow)), (std::vector<std::string>{"A", "B", "A", "B", "C"}));

    view.scope = ActivityScope::info;  // success and neutral appear only under `all`
    // The critical event goes too: of the five within the hour, the two of kind info remain, at 40
    // and 50 seconds.
    EXPECT_EQ(apps(view.filteredEvents(events, kNow)), (std::vector<std::string>{"B", "C"}));
    view.scope = ActivityScope::alerts;  // keeps everything
    EXPECT_EQ(view.filteredEvents(events, kNow).size(), 5u);

    view.scope = ActivityScope::all;
    view.selectedApps = {"A", "C"};
    // App A has three events, but the one from two hours ago is still held back by the period.
    EXPECT_EQ(apps(view.filteredEvents(events, kNow)), (std::vector<std::string>{"A", "A", "C"}));
    view.selectedKinds = {K::networkOut};
    // Chips of different groups must all match: both events of A pass the app chip and fail the
    // kind chip.
    EXPECT_EQ(apps(view.filteredEvents(events, kNow)), (std::vector<std::string>{"C"}));
    view.selectedKinds.clear();
    view.selectedSeverities = {DSStatusKind::critical, DSStatusKind::neutral};
    // Chips of one group are alternatives, so critical at 10 seconds and neutral at 30 both pass.
    // The app chips still apply, and C's event is info.
    EXPECT_EQ(view.filteredEvents(events, kNow).size(), 2u);
    view.selectedApps = {"a"};  // no case folding for app names
    EXPECT_TRUE(view.filteredEvents(events, kNow).empty());
}

TEST(ActivityFiltering, SearchIsCaseInsensitiveButKeepsAccentsAndSpaces) {
    ActivityEvent withDetails = at(5, "cursor", DSStatusKind::info, "/tmp/a");
    withDetails.details = "Résumé envoyé";
    const std::vector<ActivityEvent> events{withDetails, at(6, "Claude", DSStatusKind::info, "/tmp/b"),
                                            at(7, "Zed", DSStatusKind::info, "/tmp/dossier partagé/c")};
    ActivityViewState view;
    // Each call replaces the text in the shared view, so no search carries over into the next.
    const auto search = [&](std::string text) {
        view.searchText = std::move(text);
        return apps(view.filteredEvents(events, kNow));
    };
    EXPECT_EQ(search("CURSOR"), (std::vector<std::string>{"cursor"}));
    EXPECT_EQ(search("RÉSUMÉ"), (std::vector<std::string>{"cursor"}));  // found in the details
    EXPECT_TRUE(search("resume").empty());                               // accents count
    // The spaces found are in "Résumé envoyé" and in "dossier partagé".
    EXPECT_EQ(search(" "), (std::vector<std::string>{"cursor", "Zed"})); // a space searched literally
    // The rows show this app as "Claude Desktop", which would contain this text; the search looks
    // at the stored name, not the displayed one.
    EXPECT_TRUE(search("claude ").empty());                              // not trimmed
    EXPECT_EQ(search("").size(), 3u);
}

TEST(ActivityFiltering, NewestFirstAndStableForEqualInstants) {
    // "first" and "second" share an instant, so only a stable sort is sure to keep them in input
    // order. "future" has no special place: it is simply the newest.
    const std::vector<ActivityEvent> events{at(30, "old"), at(10, "first"), at(-5, "future"), at(10, "second")};
    ActivityViewState view;
    EXPECT_EQ(apps(view.filteredEvents(events, kNow)),
              (std::vector<std::string>{"future", "first", "second", "old"}));
}

TEST(ActivityFiltering, FilterFlagsAndWidth) {
    ActivityViewState view;
    view.searchText = "x";
    view.timeRange = ActivityTimeRange::all;
    view.scope = ActivityScope::critical;
    // Search text, period and scope are set by now, and none of them counts as an active filter.
    EXPECT_FALSE(view.hasAnyFilterActive());
    view.selectedApps = {"A"};
    view.selectedKinds = {K::fileRead, K::mcpCall};
    view.selectedSeverities = {DSStatusKind::info};
    EXPECT_TRUE(view.hasAnyFilterActive());
    // The count is of chosen values, not of groups: one app, two kinds and one severity make 4.
    EXPECT_EQ(view.activeFilterCount(), 4u);

    EXPECT_FALSE(view.isNarrow());  // 1100 until measured
    view.contentWidth = 819;
    EXPECT_TRUE(view.isNarrow());
    view.contentWidth = 820;
    // The limit itself is wide: 819 is narrow, 820 is not.
    EXPECT_FALSE(view.isNarrow());

    view.setExpanded("k", true);
    EXPECT_TRUE(view.isExpanded("k"));
    view.setExpanded("k", false);
    EXPECT_FALSE(view.isExpanded("k"));
}

TEST(ActivityFiltering, AppNamesComeFromAllEventsInCodePointOrder) {
    // One event is more than three years old, yet its app is listed: no period applies to the
    // names. "cursor" occurs twice and is listed once.
    const std::vector<ActivityEvent> events{at(10, "cursor"), at(99999999, "Zed"), at(20, "Claude"),
                                            at(30, "cursor"), at(40, "Éditeur")};
    // Code point order puts Z (90) before c (99), and É (201) after every ASCII letter. A
    // dictionary order would differ.
    EXPECT_EQ(allAppNames(events), (std::vector<std::string>{"Claude", "Zed", "cursor", "Éditeur"}));
}

std::vector<std::size_t> sizes(const std::vector<EventRun>& runs) {
    std::vector<std::size_t> out;
    for (const auto& r : runs) out.push_back(r.events.size());
    return out;
}

TEST(ActivityRuns, ConsecutiveSimilarEventsFoldTogether) {
    // Same title, app, severity and folder (depth 3): one run of five.
    std::vector<ActivityEvent> events;
    // Only the file names differ. Cut to three components, each path gives /Users/ana/projets, so
    // the keys agree.
    for (int i = 0; i < 5; ++i) events.push_back(at(10 + i, "Claude", DSStatusKind::info, "/Users/ana/projets/f" + std::to_string(i)));
    EXPECT_EQ(sizes(eventRuns(events)), (std::vector<std::size_t>{5}));

    // Another key between the second and the third: 2, 1, 3.
    events.insert(events.begin() + 2, at(11.5, "Zed"));
    // The events are now f0, f1, Zed, f2, f3, f4. Those after Zed do not rejoin the first run
    // although they resemble it: only neighbours fold.
    EXPECT_EQ(sizes(eventRuns(events)), (std::vector<std::size_t>{2, 1, 3}));

    // Different severities never share a run.
    const std::vector<ActivityEvent> mixed{at(1, "A", DSStatusKind::info, "/d/x"), at(2, "A", DSStatusKind::warning, "/d/y")};
    // App and folder /d are the same in both, so severity alone separates them.
    EXPECT_EQ(sizes(eventRuns(mixed)), (std::vector<std::size_t>{1, 1}));
}

TEST(ActivityRuns, KeyEndsWithTheOldestEventsWholeSeconds) {
    // The two timestamps show which event the key uses: the oldest, 12.9, cut to 12 and not
    // rounded to 13. Newer events joining the run therefore leave its key as it was.
    ActivityEvent newest = event(K::fileWrite, "/Users/ana/projets/app/a.txt", DSStatusKind::warning, 40.2, "Claude");
    ActivityEvent oldest = event(K::fileWrite, "/Users/ana/projets/app/b.txt", DSStatusKind::warning, 12.9, "Claude");
    const auto runs = eventRuns({newest, oldest});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].key, "Écriture fichier|Claude|warning|/Users/ana/projets|12");
    // The id adds the newest event's id to the key, so it changes when a newer event joins, while
    // the key does not.
    EXPECT_EQ(runs[0].id(), runs[0].key + newest.id());

    // Two runs of the same kind, apart, whose oldest events share a second: distinct keys.
    ActivityEvent other = event(K::fileRead, "/Users/ana/x", DSStatusKind::info, 12.5, "Zed");
    ActivityEvent again = event(K::fileWrite, "/Users/ana/projets/app/c.txt", DSStatusKind::warning, 12.1, "Claude");
    const auto apart = eventRuns({oldest, other, again});
    ASSERT_EQ(apart.size(), 3u);
    EXPECT_EQ(apart[0].key, runs[0].key);
    EXPECT_NE(apart[2].key, apart[0].key);
    // 12.9 and 12.1 both cut to 12, so the two runs would have the same key. The first keeps the
    // plain one and the later run adds its oldest event's id.
    EXPECT_EQ(apart[2].key, runs[0].key + "|" + again.id());

    // A blocked access takes the blocked title.
    ActivityEvent blocked = newest;
    blocked.blocked = true;
    EXPECT_TRUE(runGroupingKey(blocked).starts_with("Accès bloqué dans une zone sensible|Claude|warning|"));
    // A run without events has no newest event to take an id from, and gives an empty text.
    EXPECT_EQ(EventRun{}.id(), "");
}

TEST(ActivityRuns, SpansAreTheRunsWithoutTheirEventsAndALimitKeepsTheFirstKeys) {
    // Two runs that share a key but for the oldest event's id, and one of another app.
    ActivityEvent a = event(K::fileWrite, "/Users/ana/projets/app/a.txt", DSStatusKind::warning, 12.9, "Claude");
    ActivityEvent b = event(K::fileRead, "/Users/ana/x", DSStatusKind::info, 12.5, "Zed");
    ActivityEvent c = event(K::fileWrite, "/Users/ana/projets/app/c.txt", DSStatusKind::warning, 12.1, "Claude");
    // This gives the runs {a, a}, {b} and {c}, with spans 0–2, 2–3 and 3–4. c repeats the key of
    // a, so the comparison also covers the longer form of a key.
    const std::vector<ActivityEvent> events{a, a, b, c};
    const auto runs = eventRuns(events);
    const auto spans = eventRunSpans(events);
    ASSERT_EQ(spans.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(spans[i].key, runs[i].key);
        // A span is half-open: `end` is one past its last event, as iterators expect.
        EXPECT_EQ(std::vector<ActivityEvent>(events.begin() + static_cast<std::ptrdiff_t>(spans[i].begin),
                                             events.begin() + static_cast<std::ptrdiff_t>(spans[i].end)),
                  runs[i].events);
    }
    const auto first = eventRunSpans(events, 1);
    ASSERT_EQ(first.size(), 1u);
    // Stopping early must not alter a key, since callers may compare keys from a limited list with
    // those from a full one.
    EXPECT_EQ(first[0].key, runs[0].key);
    EXPECT_TRUE(eventRunSpans({}, 1).empty());
}

TEST(ActivityRuns, AnEventIsKnownByItsWholeIdOnly) {
    // The path holds both multi-byte characters and the | that separates the parts of a run's key.
    // A hex escape takes in every hex digit after it, so a letter from a to f could not directly
    // follow one here.
    ActivityEvent e = event(K::fileWrite, "/Users/ana/r\xC3\xA9sum\xC3\xA9|x.txt", DSStatusKind::info, 12.25, "Claude");
    e.occurrence = 3;
    const std::string id = e.id();
    EXPECT_TRUE(hasEventID(e, id));
    // Near misses at both ends: one character short, one too many, a stray separator, a prefix,
    // nothing at all, and the id marked as a run's.
    for (const std::string& other : {id.substr(0, id.size() - 1), id + "0", id + "|", std::string("x") + id,
                                     std::string(), "run:" + id}) {
        EXPECT_FALSE(hasEventID(e, other)) << other;
    }
    ActivityEvent negative = e;
    negative.timestamp = -1.5;
    negative.occurrence = 0;
    EXPECT_TRUE(hasEventID(negative, negative.id()));
    // The two events differ only in timestamp and occurrence, so their ids must not match.
    EXPECT_FALSE(hasEventID(negative, e.id()));
}

}  // namespace
}  // namespace quorrin
