#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

using test::record;
using test::routine;

class CollectorTest : public ::testing::Test {
protected:
    std::string journal() const { return dir_ / "Library/Application Support/Quorrin/events.jsonl"; }
    std::unique_ptr<ActivityEventCollector> open() { return std::make_unique<ActivityEventCollector>(journal()); }

    test::TempDir dir_;
    test::LogCapture logs_;
};

TEST_F(CollectorTest, DropsRepeatsOnlyWithinAMillisecondAndIgnoresTheIcon) {
    auto store = open();
    store->add(record(100));
    store->add(record(100));  // same record
    auto iconOnly = record(100.0005);
    iconOnly.appIconSymbol = "other";
    store->add(iconOnly);       // differs only by the icon, < 1 ms apart
    store->add(record(100.001));  // 1 ms apart: a new record
    auto otherDetails = record(100);
    otherDetails.details = std::nullopt;
    store->add(otherDetails);
    EXPECT_EQ(store->recent(10).size(), 3u);
    EXPECT_EQ(test::lineCount(journal()), 3u);
    EXPECT_EQ(logs_.count("[activity] event déjà connu, ignoré (Exécution process · Claude)"), 2u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(journal()).parent_path()));
}

TEST_F(CollectorTest, ListsAreBoundedSeparatelyAndRecentSharesTheLimit) {
    auto store = open();
    for (int i = 0; i < 300; ++i) store->add(record(1000 + i));
    for (int i = 0; i < 10; ++i) store->add(routine(2000 + i));
    EXPECT_EQ(test::lineCount(journal()), 310u);
    auto r = store->recent(200);
    ASSERT_EQ(r.size(), 200u);
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](auto& e) { return e.kindRaw == "Écriture fichier"; }), 10);
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end(), [](auto& a, auto& b) { return a.timestamp > b.timestamp; }));
    EXPECT_EQ(r.back().timestamp, 1000 + 300 - 190);  // the 190 newest important ones
    EXPECT_TRUE(store->recent(0).empty());
    auto one = store->recent(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].timestamp, 2009);  // the newest routine record

    auto other = std::make_unique<ActivityEventCollector>(dir_ / "b.jsonl");
    for (int i = 0; i < 50; ++i) other->add(record(i));
    for (int i = 0; i < 300; ++i) other->add(routine(1000 + i));
    auto mixed = other->recent(200);
    EXPECT_EQ(std::count_if(mixed.begin(), mixed.end(), [](auto& e) { return e.kindRaw == "Écriture fichier"; }), 150);

    // A routine record whose twin was pushed out by 200 newer ones is accepted again.
    other->add(routine(1000));
    EXPECT_EQ(other->recent(1)[0].timestamp, 1000);  // the last accepted
    EXPECT_EQ(test::lineCount(dir_ / "b.jsonl"), 351u);
}

TEST_F(CollectorTest, LoadsTheJournalLineByLineAndTrimsItToItsNewest5000) {
    std::string text;
    for (int i = 0; i < 12000; ++i) text += (i % 2 ? record(i) : routine(i)).jsonLine() + "\n";
    test::writeFile(journal(), text);
    auto store = open();
    EXPECT_EQ(store->fileLineCount(), 5000);
    EXPECT_EQ(test::lineCount(journal()), 5000u);
    EXPECT_TRUE(logs_.contains("[activity] rotation : 12000 → 5000 lignes conservées"));
    EXPECT_TRUE(logs_.contains("historique chargé : 5000 ligne(s), 400 gardée(s) en mémoire, 0 ignorée(s)"));
    EXPECT_EQ(store->recent(1)[0].timestamp, 11998);  // newest routine
}

TEST_F(CollectorTest, OneBadLineOrOneBadByteLosesOnlyThatLine) {
    std::string text = record(1).jsonLine() + "\n\n" + "not json\n" + record(2).jsonLine() + "\n";
    std::string bad = record(3).jsonLine();
    bad.insert(bad.find("Claude"), "\xff");  // not UTF-8
    text += bad + "\n" + R"({"timestamp":4,"appName":"x"})" + "\n" + record(5).jsonLine() + "\n";
    test::writeFile(journal(), text);
    auto store = open();
    auto r = store->recent(10);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].timestamp, 5);
    EXPECT_EQ(store->fileLineCount(), 3);
    EXPECT_TRUE(logs_.contains("historique chargé : 3 ligne(s), 3 gardée(s) en mémoire, 3 ignorée(s)"));
    EXPECT_EQ(test::readFile(journal()), text);  // left as it was

    test::writeFile(dir_ / "empty.jsonl", "");
    ActivityEventCollector empty(dir_ / "empty.jsonl");
    EXPECT_TRUE(logs_.contains("historique chargé : 0 ligne(s), 0 gardée(s) en mémoire, 0 ignorée(s)"));
}

TEST_F(CollectorTest, AnAppendAfterATornLineEndsThatLineFirst) {
    std::string torn = record(1).jsonLine();
    torn.resize(torn.size() / 2);  // a crash in the middle of a write
    test::writeFile(journal(), record(0).jsonLine() + "\n" + torn);
    open()->add(record(2));
    auto reopened = open();
    auto r = reopened->recent(10);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].timestamp, 2);
    EXPECT_EQ(r[1].timestamp, 0);
}

TEST_F(CollectorTest, The10001stLineTrimsTheJournalAndKeepsTheLists) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += routine(i).jsonLine() + "\n";
    test::writeFile(journal(), text);
    auto store = open();
    for (int i = 0; i < 5000; ++i) store->add(routine(10000 + i));
    EXPECT_EQ(store->fileLineCount(), 10000);
    store->add(record(20000));
    EXPECT_EQ(store->fileLineCount(), 5000);
    EXPECT_EQ(test::lineCount(journal()), 5000u);
    EXPECT_TRUE(logs_.contains("[activity] rotation en cours d'exécution : 10001 → 5000 lignes"));
    EXPECT_EQ(store->recent(400).size(), 201u);
    EXPECT_EQ(ActivityEventRecord::fromJSONLine(test::readFile(journal()).substr(0, test::readFile(journal()).find('\n')))
                  ->timestamp,
              10001);
}

TEST_F(CollectorTest, ClearAllEmptiesJournalAndListsOrClearsNothing) {
    auto store = open();
    store->add(record(1));
    ASSERT_TRUE(store->clearAll());
    EXPECT_TRUE(std::filesystem::exists(journal()));
    EXPECT_EQ(test::readFile(journal()), "");
    EXPECT_TRUE(store->recent(10).empty());
    store->add(record(2));
    EXPECT_EQ(test::lineCount(journal()), 1u);

    // A journal that cannot be replaced (a folder in its place): false, nothing cleared.
    auto blocked = std::make_unique<ActivityEventCollector>(dir_ / "blocked/events.jsonl");
    blocked->add(record(3));
    std::filesystem::remove(dir_ / "blocked/events.jsonl");
    std::filesystem::create_directories(dir_ / "blocked/events.jsonl/x");
    EXPECT_FALSE(blocked->clearAll());
    EXPECT_EQ(blocked->recent(10).size(), 1u);
    EXPECT_TRUE(logs_.contains("[activity] effacement de l'historique refusé : "));
    blocked->add(record(4));  // cannot be written: kept in memory only
    EXPECT_EQ(blocked->recent(10).size(), 2u);
    EXPECT_TRUE(logs_.contains("[activity] events.jsonl non ouvrable en écriture"));
}

}  // namespace
}  // namespace quorrin
