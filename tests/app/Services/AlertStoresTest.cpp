/*
 * Exercises the two stores that keep alert data as JSON under a temporary HOME: AlertStatusStore
 * maps alert ids to statuses, and AlertHistoryStore keeps the alert records. Both load their file
 * in the constructor, so a test writes the file first and builds the store afterwards. Changes go
 * through set and merging, which also write the file, or through save after a direct edit of the
 * public ledger or history. Age limits are measured with the injected clock. A damaged file stays
 * untouched until the next write, which first puts a copy aside.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/AlertHistoryStore.hpp"
#include "app/Services/AlertStatusStore.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

using nlohmann::json;

using test::kNow;

class AlertStoresTest : public ::testing::Test {
protected:
    test::TempDir home{"/tmp/alerts-XXXXXX"};
    // Members are built in declaration order, so home has to come first: env reads its path.
    test::ScopedEnv env{"HOME", home.path()};
    double now = kNow;
    // The clock reads now through this, so a test can move time forward while a store is alive.
    std::function<double()> clock = [this] { return now; };
    std::string folder() const { return home / ".local/share/quorrin"; }
    std::string statuses() const { return folder() + "/alert-statuses.json"; }
    std::string historyFile() const { return folder() + "/alert-history.json"; }

    static SecurityAlert alert(int n, double timestamp, std::string title = "T",
                               DSStatusKind severity = DSStatusKind::critical) {
        SecurityAlert a;
        // The id comes from n and three fixed strings. Title and timestamp do not enter into it,
        // so tests that need different alerts must pass a different n.
        a.id = AlertIdentity::stableID(n, "k", "t", "a");
        a.title = std::move(title);
        a.body = "B";
        a.severity = severity;
        a.timestamp = timestamp;
        a.appName = "App";
        a.appIcon = "icon";
        a.target = "/x";
        return a;
    }
};

TEST_F(AlertStoresTest, StatusesAreSetAppliedAndRemoved) {
    AlertStatusStore store(clock);
    const auto a = alert(1, kNow), b = alert(2, kNow);
    store.set(SecurityAlert::Status::resolved, {a.id, b.id});
    auto applied = store.applying({a, b});
    EXPECT_EQ(applied[0].status, SecurityAlert::Status::resolved);
    EXPECT_EQ(applied[1].status, SecurityAlert::Status::resolved);
    const json written = json::parse(test::readFile(statuses()));
    EXPECT_EQ(written["entries"][a.id.string()]["status"], "Résolu");
    // The file counts time from another origin than the clock, so the offset is subtracted from
    // kNow before comparing.
    EXPECT_EQ(written["entries"][a.id.string()]["updatedAt"], kNow - AlertRecord::referenceDateOffset);

    // Setting new_ removes the entry instead of storing it. With no entry left, applying keeps the
    // status the alert already has, here ignored.
    store.set(SecurityAlert::Status::new_, {a.id});
    auto own = a;
    own.status = SecurityAlert::Status::ignored;
    EXPECT_EQ(store.applying({own})[0].status, SecurityAlert::Status::ignored);  // no entry: its own status
    EXPECT_FALSE(json::parse(test::readFile(statuses()))["entries"].contains(a.id.string()));

    store.ledger.set("", b.id, kNow);
    EXPECT_EQ(store.applying({own, b}), (std::vector<SecurityAlert>{own, b}));
    // The ledger takes free text, while set writes "Résolu" for this status. The word "resolved"
    // is therefore not recognised, and b comes out as new_.
    store.ledger.set("resolved", b.id, kNow);
    EXPECT_EQ(store.applying({b})[0].status, SecurityAlert::Status::new_);

    // Removing the file first makes its presence afterwards proof that this call wrote it.
    std::filesystem::remove(statuses());
    store.set(SecurityAlert::Status::reviewing, {});  // saves even for no identifier
    EXPECT_TRUE(std::filesystem::exists(statuses()));
}

TEST_F(AlertStoresTest, OldStatusesGoAtConstructionOnly) {
    AlertStatusLedger ledger;
    const auto keep = alert(1, 0).id, drop = alert(2, 0).id;
    // An entry whose age is exactly kAlertMemoryAge is still kept.
    ledger.set("Résolu", keep, kNow - kAlertMemoryAge);
    test::writeFile(statuses(), ledger.toJSON()->dump());
    const std::string before = test::readFile(statuses());
    EXPECT_EQ(AlertStatusStore(clock).ledger.entries.size(), 1u);
    EXPECT_EQ(test::readFile(statuses()), before);  // nothing dropped, nothing written

    // One second past the limit is enough to be dropped. This time the constructor also rewrites
    // the file, so a single entry is left on disk as well as in memory.
    ledger.set("Ignoré", drop, kNow - kAlertMemoryAge - 1);
    test::writeFile(statuses(), ledger.toJSON()->dump());
    AlertStatusStore store(clock);
    EXPECT_EQ(store.ledger.status(keep), "Résolu");
    EXPECT_EQ(store.ledger.status(drop), std::nullopt);
    EXPECT_EQ(AlertStatusLedger::fromJSON(json::parse(test::readFile(statuses())))->entries.size(), 1u);
}

TEST_F(AlertStoresTest, UnreadableFilesStartEmptyAndAreLeftAlone) {
    test::writeFile(statuses(), "{broken");
    // This one is valid JSON, but its only record is unusable, so the history starts empty just as
    // it would for broken text.
    test::writeFile(historyFile(), R"({"records":{"X":{"id":"nope"}}})");
    EXPECT_TRUE(AlertStatusStore(clock).ledger.entries.empty());
    EXPECT_TRUE(AlertHistoryStore(clock).history.records.empty());
    EXPECT_EQ(test::readFile(statuses()), "{broken");
}

TEST_F(AlertStoresTest, ABadRecordIsSkippedAndTheFileKeptAsideBeforeTheNextWrite) {
    {
        // The inner scope ends this store before the file is edited by hand. The store built below
        // then starts from the edited contents.
        AlertHistoryStore store(clock);
        store.merging({alert(1, kNow - 10), alert(2, kNow - 20)});
    }
    auto document = json::parse(test::readFile(historyFile()));
    document["records"]["broken"] = json{{"id", "nope"}};
    const std::string damaged = document.dump();
    test::writeFile(historyFile(), damaged);
    // Entry "a" is accepted even though its key is not a UUID, while "b" is a number instead of an
    // object and is skipped. That leaves one entry.
    test::writeFile(statuses(),
                    json{{"entries",
                          {{"a", {{"status", "ignored"}, {"updatedAt", kNow - AlertRecord::referenceDateOffset}}},
                           {"b", 4}}}}
                        .dump());

    AlertHistoryStore history(clock);
    EXPECT_EQ(history.history.records.size(), 2u);
    AlertStatusStore ledger(clock);
    EXPECT_EQ(ledger.ledger.entries.size(), 1u);
    EXPECT_EQ(test::readFile(historyFile()), damaged);  // nothing written yet

    history.merging({alert(3, kNow)});
    // The copy holds the bytes as they were found, including the bad record. The new file holds
    // alerts 1, 2 and 3 without it, which makes three records.
    EXPECT_EQ(test::readFile(historyFile() + ".damaged"), damaged);
    EXPECT_EQ(json::parse(test::readFile(historyFile()))["records"].size(), 3u);
    history.merging({alert(4, kNow)});  // one copy only
    EXPECT_FALSE(std::filesystem::exists(historyFile() + ".damaged-2"));

    // A file that cannot be read at all is kept aside too before it is replaced.
    test::writeFile(statuses(), "{broken");
    AlertStatusStore fresh(clock);
    fresh.set(SecurityAlert::Status::ignored, {alert(1, kNow).id});
    EXPECT_EQ(test::readFile(statuses() + ".damaged"), "{broken");
    // The store started empty because nothing could be read, so the entry just set is the only
    // one.
    EXPECT_EQ(json::parse(test::readFile(statuses()))["entries"].size(), 1u);
}

TEST_F(AlertStoresTest, MergingKeepsStoredRecordsAndReturnsTheHistory) {
    AlertHistoryStore store(clock);
    const auto first = alert(1, kNow - 10, "Premier");
    auto result = store.merging({first, alert(2, kNow - 5, "Second", DSStatusKind::warning)});
    ASSERT_EQ(result.size(), 2u);
    // The second alert is dated kNow - 5 and the first kNow - 10, so the order of the input is
    // reversed.
    EXPECT_EQ(result[0].title, "Second");  // newest first
    EXPECT_EQ(result[0].severity, DSStatusKind::warning);
    EXPECT_EQ(result[1], first);

    auto changed = first;
    changed.title = "Changé";
    changed.status = SecurityAlert::Status::resolved;
    // Merging an id that is already stored does not update it: the title stays "Premier", and the
    // resolved status is not taken over either.
    result = store.merging({changed});
    EXPECT_EQ(result[1].title, "Premier");
    EXPECT_EQ(result[1].status, SecurityAlert::Status::new_);
    const json written = json::parse(test::readFile(historyFile()));
    EXPECT_EQ(written["records"][first.id.string()]["severity"], "critical");
    EXPECT_EQ(written["records"][first.id.string()]["target"], "/x");

    // An empty merge still prunes: time moves on past the first alert's 30 days.
    now = kNow - 10 + kAlertMemoryAge + 1;
    result = store.merging({});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(json::parse(test::readFile(historyFile()))["records"].size(), 1u);
}

TEST_F(AlertStoresTest, HistoryKeepsTheNewest500) {
    AlertHistoryStore store(clock);
    std::vector<SecurityAlert> alerts;
    for (int i = 0; i < 501; ++i) alerts.push_back(alert(i, kNow - i));
    const auto result = store.merging(alerts);
    ASSERT_EQ(result.size(), 500u);
    // The alerts are one second apart, from kNow down to kNow - 500. The oldest is dropped, which
    // makes kNow - 499 the last one kept.
    EXPECT_EQ(result.back().timestamp, kNow - 499);
    EXPECT_EQ(json::parse(test::readFile(historyFile()))["records"].size(), 500u);
}

TEST_F(AlertStoresTest, LoadRetitlesAndHidesUnknownSeverities) {
    AlertHistory stored;
    auto legacy = AlertRecord{alert(1, 0).id, "Prompt injection attempt", "B", "critical", kNow - 50, "A", "i", {}};
    // "grave" matches no DSStatusKind, so this record can be stored but not turned into an alert.
    auto odd = AlertRecord{alert(2, 0).id, "Autre", "B", "grave", kNow - 40, "A", "i", {}};
    stored.merge({legacy, odd});
    test::writeFile(historyFile(), stored.toJSON()->dump());
    AlertHistoryStore store(clock);
    // The constructor replaces the old title and writes the file again, before a merge takes
    // place.
    EXPECT_EQ(store.history.records.at(legacy.id.string()).title, "Tentative d'injection de prompt");
    const auto onDisk = AlertHistory::fromJSON(json::parse(test::readFile(historyFile())));
    EXPECT_EQ(onDisk->records.at(legacy.id.string()).title, "Tentative d'injection de prompt");
    EXPECT_EQ(onDisk->records.size(), 2u);  // the unknown severity stays on disk
    const auto shown = store.merging({});
    // Two records are stored but only one is returned, since merging leaves out the record whose
    // severity is unknown.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, legacy.id);
}

TEST_F(AlertStoresTest, ClearingWritesEmptyCollections) {
    AlertHistoryStore history(clock);
    // This local hides the fixture's statuses() function, which is why the path is fetched through
    // this-> further down.
    AlertStatusStore statuses(clock);
    history.merging({alert(1, kNow)});
    statuses.set(SecurityAlert::Status::ignored, {alert(1, kNow).id});
    // Assigning to the public member changes memory only. The files follow when save is called.
    history.history = AlertHistory();
    statuses.ledger = AlertStatusLedger();
    EXPECT_TRUE(history.save());
    EXPECT_TRUE(statuses.save());
    // An empty store is written as an object with an empty collection under its key, not as null
    // or as a missing key.
    EXPECT_EQ(json::parse(test::readFile(historyFile())), (json{{"records", json::object()}}));
    EXPECT_EQ(json::parse(test::readFile(this->statuses())), (json{{"entries", json::object()}}));
}

TEST_F(AlertStoresTest, SaveReportsAFailedWrite) {
    std::filesystem::create_directories(home / ".local/share");
    // A regular file in the folder's place makes creating the folder fail even for root, which
    // permission bits would not. Its parent has to exist first so that this file can be written.
    test::writeFile(folder(), "a file where the folder should be");
    AlertStatusStore store(clock);
    EXPECT_FALSE(store.save());
}

}  // namespace
}  // namespace quorrin
