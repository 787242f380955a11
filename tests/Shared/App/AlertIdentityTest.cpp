/*
 * Checks the alert identifiers and grouping, the history and status ledger, and their stored JSON
 * form. An identifier is derived from an alert's instant, kind, target and app, so the same alert
 * gets the same key again, and both the history and the ledger are keyed by its text. Merging,
 * pruning, retitling and removing work on those keyed records, and the first three report whether
 * anything changed. The last tests write the containers to JSON and read them back, including
 * older and damaged input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/App/AlertIdentity.hpp"

namespace quorrin {
namespace {

// The expected identifier is fixed text, not computed, so a change to the digest, the field order
// or the rounding fails here. Such a change would also part stored alerts and statuses from
// identifiers worked out afterwards.
TEST(AlertIdentity, StableIDIsTheMarkedDigestOfTheIdentityText) {
    const UUID id = AlertIdentity::stableID(1700000000.0, "Écriture fichier", "/Users/u/.ssh/config", "Claude");
    EXPECT_EQ(id.string(), "5048A2BE-86FF-5D06-B770-98D13E06A6DD");
    EXPECT_EQ(AlertIdentity::stableID(1700000000.0, "Écriture fichier", "/Users/u/.ssh/config", "Claude"), id);
    // The version digit is 5 and the variant one of 8, 9, A, B, whatever the input.
    for (const char* target : {"", "a", "/x/y", "日本語"}) {
        // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group and index 19
        // the first of the fourth. In the identifier above these are the 5 of "5D06" and the B of
        // "B770". The inputs include a negative instant, an empty target and non-Latin text.
        const std::string text = AlertIdentity::stableID(-12.25, "k", target, "app").string();
        EXPECT_EQ(text[14], '5') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
}

// The count is the instant times 1000, rounded: 0.0015 gives 1.5, then 2, and the negative one
// gives -2. At the end, 10.0001 and 10.0004 both round to 10000, so the two identifiers are equal.
TEST(AlertIdentity, MillisecondsRoundHalvesAwayFromZero) {
    EXPECT_EQ(AlertIdentity::milliseconds(0.0015), 2);
    EXPECT_EQ(AlertIdentity::milliseconds(-0.0015), -2);
    EXPECT_EQ(AlertIdentity::identityText(-0.0015, "k", "t", "a"), "-2|k|t|a");
    // Instants less than a millisecond apart can share a count, hence an identifier.
    EXPECT_EQ(AlertIdentity::stableID(10.0001, "k", "t", "a"), AlertIdentity::stableID(10.0004, "k", "t", "a"));
}

TEST(AlertIdentity, FieldsAreNeitherEscapedNorNormalised) {
    // Both calls join to the text "1000|a|b|c|x". A separator inside a field can therefore make
    // two different alerts share an identifier.
    EXPECT_EQ(AlertIdentity::stableID(1, "a|b", "c", "x"), AlertIdentity::stableID(1, "a", "b|c", "x"));
    // The two paths look alike, but one spells é as e plus a combining accent and the other as a
    // single character. Their bytes differ, so the identifiers do too.
    EXPECT_NE(AlertIdentity::stableID(1, "k", "/Users/u/Me\u0301dical", "x"),
              AlertIdentity::stableID(1, "k", "/Users/u/M\u00e9dical", "x"));
}

TEST(AlertGrouping, GroupsInOrderOfFirstAppearance) {
    const std::vector<std::string> items{"x1", "y1", "x2", "1", "2"};
    // Items starting with 1 or 2 get an empty key and the others their first letter, so the five
    // items carry the keys x, y, x, empty, empty.
    auto first = [](const std::string& s) { return s[0] == '1' || s[0] == '2' ? std::string() : s.substr(0, 1); };
    const auto groups = AlertGrouping::group(items, first);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(groups[1], (std::vector<std::string>{"y1"}));
    EXPECT_EQ(groups[2], (std::vector<std::string>{"1", "2"}));  // the empty key groups like any other
    EXPECT_TRUE(AlertGrouping::group(std::vector<std::string>{}, first).empty());
}

// The number n feeds the identifier alone, while the timestamp goes into the record. Two records
// with the same n are thus the same alert to the history, even when their dates or titles differ.
AlertRecord record(int n, double timestamp, std::string title = "T") {
    return AlertRecord{AlertIdentity::stableID(n, "k", "t", "a"), std::move(title), "B", "critical", timestamp,
                       "App", "icon", std::nullopt};
}

TEST(AlertHistory, MergeKeepsTheStoredRecord) {
    AlertHistory history;
    EXPECT_FALSE(history.merge({}));
    auto first = record(1, 100, "first");
    auto twin = record(1, 100, "twin");
    // Both records share an identifier within one batch. The first is stored, the twin is dropped,
    // and the result is true because something was added.
    EXPECT_TRUE(history.merge({first, twin}));
    EXPECT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records.at(first.id.string()).title, "first");
    // An identifier already stored brings no change, so the result is false and the new date and
    // title are ignored.
    EXPECT_FALSE(history.merge({record(1, 500, "other")}));
    EXPECT_EQ(history.records.at(first.id.string()), first);
}

TEST(AlertHistory, PruneByAgeThenByCount) {
    const double now = 10'000'000;
    const double month = 2'592'000;
    AlertHistory history;
    // The three records sit exactly at the age limit, one second past it and one minute in the
    // future. Only the second is removed, so the limit itself still counts as recent enough.
    history.merge({record(1, now - month), record(2, now - month - 1), record(3, now + 60)});
    EXPECT_TRUE(history.prune(month, 500, now));
    const auto sorted = history.sorted();
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].timestamp, now + 60);  // a record from the future stays and comes first
    EXPECT_EQ(sorted[1].timestamp, now - month);

    AlertHistory many;
    std::vector<AlertRecord> records;
    // The dates run from now back to now - 599, all well within a month, so the count limit alone
    // decides. The 500 newest remain, the oldest of them at now - 499.
    for (int i = 0; i < 600; ++i) records.push_back(record(100 + i, now - i));
    many.merge(records);
    EXPECT_TRUE(many.prune(month, 500, now));
    ASSERT_EQ(many.records.size(), 500u);
    for (const auto& [key, r] : many.records) {
        EXPECT_EQ(key, r.id.string());
        EXPECT_GT(r.timestamp, now - 500);
    }
    // A second prune with the same limits finds nothing to remove and returns false.
    EXPECT_FALSE(many.prune(month, 500, now));
}

TEST(AlertHistory, Retitle) {
    AlertHistory history;
    history.merge({record(1, 1, "Prompt injection attempt"), record(2, 2, "Autre")});
    EXPECT_FALSE(history.retitle({}));
    // Giving a title its own value is not a change, so the result is false.
    EXPECT_FALSE(history.retitle({{"Autre", "Autre"}}));
    // Each title is replaced once. The new title is itself a key of the map, yet "jamais" must not
    // appear, so replacements are not chained.
    EXPECT_TRUE(history.retitle({{"Prompt injection attempt", "Tentative d'injection de prompt"},
                                 {"Tentative d'injection de prompt", "jamais"}}));
    EXPECT_EQ(history.sorted()[1].title, "Tentative d'injection de prompt");
    EXPECT_EQ(history.sorted()[0].title, "Autre");
}

TEST(AlertStatusLedger, SetReadAndPrune) {
    AlertStatusLedger ledger;
    const UUID id = AlertIdentity::stableID(1, "k", "t", "a");
    ledger.set("En cours", id, 10);
    // A second status for the same identifier replaces the first and its date, leaving one entry.
    ledger.set("Résolu", id, 20);
    EXPECT_EQ(ledger.status(id), "Résolu");
    EXPECT_EQ(ledger.entries.at(id.string()).updatedAt, 20);
    // An absent status removes the entry instead of storing an empty one.
    ledger.set(std::nullopt, id, 30);
    EXPECT_EQ(ledger.status(id), std::nullopt);
    ledger.set(std::nullopt, id, 30);  // nothing to remove
    EXPECT_TRUE(ledger.entries.empty());

    const UUID other = AlertIdentity::stableID(2, "k", "t", "a");
    // With a maximum age of 100 at instant 1000, the entry dated 900 is exactly at the limit and
    // stays, while the one dated 899 goes.
    ledger.set("Ignoré", id, 1000 - 100);
    ledger.set("Ignoré", other, 1000 - 101);
    EXPECT_TRUE(ledger.prune(100, 1000));
    EXPECT_EQ(ledger.entries.size(), 1u);
    EXPECT_FALSE(ledger.prune(100, 1000));
}

TEST(AlertStoredForm, RoundTripsWithReferenceDates) {
    AlertHistory history;
    // Stored dates are counted from 978307200, so this timestamp is written as 5. The other
    // record, at 0, is written as a negative number and must still read back the same.
    auto withTarget = record(1, 978307200 + 5);
    withTarget.target = "/tmp/x";
    history.merge({withTarget, record(2, 0)});
    const auto json = history.toJSON();
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["records"][withTarget.id.string()]["timestamp"].get<double>(), 5.0);
    // An absent target leaves its key out of the JSON instead of writing a null.
    EXPECT_FALSE((*json)["records"][record(2, 0).id.string()].contains("target"));
    EXPECT_EQ(AlertHistory::fromJSON(*json), history);

    AlertStatusLedger ledger;
    ledger.set("Résolu", withTarget.id, 978307200 + 7.5);
    const auto ledgerJSON = ledger.toJSON();
    ASSERT_TRUE(ledgerJSON);
    EXPECT_EQ((*ledgerJSON)["entries"][withTarget.id.string()]["updatedAt"].get<double>(), 7.5);
    EXPECT_EQ(AlertStatusLedger::fromJSON(*ledgerJSON), ledger);
}

// An alert of activity of unknown origin keeps it as the journal does; a history of before
// the key named no app by "Système" alone.
TEST(AlertStoredForm, TheOriginIsStoredAndAnOlderHistoryStillReads) {
    using O = ActivityEventRecord::Origin;
    auto unknown = record(1, 10);
    unknown.appName = ActivityEventRecord::unknownAppName;
    unknown.origin = O::unknown;
    auto calledSo = record(2, 20);
    calledSo.appName = ActivityEventRecord::unknownAppName;
    const auto plain = record(3, 30);
    // The first two records have the same app name and differ by origin alone, so the origin must
    // be written to tell them apart. The plain record writes no origin, which reads here as an
    // empty string.
    for (const auto& [r, written] : {std::pair{unknown, "unknown"}, std::pair{calledSo, "app"}, std::pair{plain, ""}}) {
        const auto json = r.toJSON();
        ASSERT_TRUE(json);
        EXPECT_EQ(json->value("origin", ""), written);
        EXPECT_EQ(AlertRecord::fromJSON(*json), r);
    }
    // With the key erased, the reader has just the app name to go by, and the reserved name gives
    // the unknown origin.
    auto older = *unknown.toJSON();
    older.erase("origin");
    EXPECT_EQ(AlertRecord::fromJSON(older)->origin, O::unknown);
}

TEST(AlertStoredForm, ABadRecordIsSkippedAndCounted) {
    const std::string id = AlertIdentity::stableID(1, "k", "t", "a").string();
    auto good = nlohmann::json{{"id", id},         {"title", "T"},         {"body", "B"},      {"severity", "info"},
                               {"timestamp", 1.0}, {"appName", "A"},        {"appIcon", "i"}};
    auto noIcon = good;
    noIcon.erase("appIcon");
    auto badTarget = good;
    badTarget["target"] = 3;
    auto badID = good;
    badID["id"] = "not-a-uuid";
    // The bad records are, in turn, one lacking a field, one whose target is a number, one with a
    // malformed identifier and one that is not an object.
    for (const auto& bad : {noIcon, badTarget, badID, nlohmann::json(4)}) {
        std::size_t skipped = 0;
        // The good record is kept beside the bad one, so one damaged entry does not cost the user
        // the whole history. The counter tells the caller how many were left out.
        const auto history = AlertHistory::fromJSON({{"records", {{id, good}, {"other", bad}}}}, &skipped);
        ASSERT_TRUE(history) << bad.dump();
        EXPECT_EQ(history->records.size(), 1u) << bad.dump();
        EXPECT_EQ(skipped, 1u);
    }
    // A missing or wrongly typed container yields no history at all, unlike a bad record inside a
    // valid one.
    EXPECT_FALSE(AlertHistory::fromJSON(nlohmann::json::object()));
    EXPECT_FALSE(AlertHistory::fromJSON({{"records", nlohmann::json::array()}}));

    std::size_t skipped = 0;
    // Of four entries, one is complete. The others lack a date, hold a number as status, or are
    // not objects, hence three skipped.
    const auto ledger = AlertStatusLedger::fromJSON({{"entries",
                                                      {{id, {{"status", "Résolu"}, {"updatedAt", 1}}},
                                                       {"a", {{"status", "Résolu"}}},
                                                       {"b", {{"status", 1}, {"updatedAt", 1}}},
                                                       {"c", 5}}}},
                                                    &skipped);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->entries.size(), 1u);
    EXPECT_EQ(skipped, 3u);
    EXPECT_FALSE(AlertStatusLedger::fromJSON({{"entries", 1}}));
}

TEST(AlertStoredForm, NonFiniteDatesCannotBeWritten) {
    AlertHistory history;
    // JSON has no way to write infinity, so a single such date makes the whole conversion return
    // nothing.
    history.merge({record(1, std::numeric_limits<double>::infinity())});
    EXPECT_FALSE(history.toJSON());
}

}  // namespace
}  // namespace quorrin
