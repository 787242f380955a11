#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include <filesystem>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "platform/core/AtomicFile.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

using test::record;
using test::routine;

class CollectorTest : public ::testing::Test {
protected:
    std::string journal() const { return dir_ / ".local/share/quorrin/events.jsonl"; }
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
    // The next record moves the folder aside and writes the journal again, with what it held.
    blocked->add(record(4));
    EXPECT_EQ(blocked->recent(10).size(), 2u);
    EXPECT_EQ(test::lineCount(dir_ / "blocked/events.jsonl"), 2u);
    EXPECT_TRUE(logs_.contains("[activity] events.jsonl remplacé par autre chose qu'un fichier à soi : mis de côté sous "
                               "events.jsonl.écarté-"));
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "blocked"))
        aside += entry.path().filename().string().starts_with("events.jsonl.écarté-") && entry.is_directory();
    EXPECT_EQ(aside, 1u);
}

TEST_F(CollectorTest, OnlyTheTailIsReadAndAnEndlessLineIsPassedOver) {
    // An endless line (no line feed for 3 MiB) among the kept ones, and one before them.
    const std::string endless(3u << 20, 'z');
    std::string text = endless + "\n";
    for (int i = 0; i < 6000; ++i) text += record(i).jsonLine() + "\n";
    text += endless + "\n";
    for (int i = 6000; i < 6100; ++i) text += record(i).jsonLine() + "\n";
    test::writeFile(journal(), text);
    auto store = open();
    EXPECT_EQ(store->fileLineCount(), 5000);
    EXPECT_TRUE(logs_.contains("historique chargé : 5000 ligne(s), 200 gardée(s) en mémoire, 2 ignorée(s)"));
    const std::string kept = test::readFile(journal());
    EXPECT_EQ(kept.find('z'), std::string::npos);
    EXPECT_EQ(ActivityEventRecord::fromJSONLine(kept.substr(0, kept.find('\n')))->timestamp, 1100);
    EXPECT_EQ(store->recent(1)[0].timestamp, 6099);

    // A journal that is one endless line without an end.
    test::writeFile(dir_ / "one.jsonl", endless);
    ActivityEventCollector one(dir_ / "one.jsonl");
    EXPECT_TRUE(logs_.contains("historique chargé : 0 ligne(s), 0 gardée(s) en mémoire, 1 ignorée(s)"));
}

TEST_F(CollectorTest, AFifoOrADeviceLinkAsJournalIsRefusedWithoutWaiting) {
    const std::string fifo = dir_ / "fifo.jsonl", zero = dir_ / "zero.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    for (const auto& path : {fifo, zero}) {
        SCOPED_TRACE(path);
        // Moved aside at start (never opened, so never waited on), and a real journal
        // written in its place.
        ActivityEventCollector store(path);
        EXPECT_TRUE(store.recent(10).empty());
        store.add(record(1));
        EXPECT_EQ(store.recent(10).size(), 1u);
        EXPECT_EQ(test::lineCount(path), 1u);
        EXPECT_TRUE(store.clearAll());
        store.add(record(2));
        EXPECT_EQ(test::lineCount(path), 1u);
    }
    EXPECT_EQ(logs_.count("[activity] events.jsonl remplacé par autre chose qu'un fichier à soi : mis de côté sous "),
              2u);
    // The intruders are still there, aside: nothing is removed.
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        aside += entry.path().filename().string().find(".écarté-") != std::string::npos;
    EXPECT_EQ(aside, 2u);
}

TEST_F(CollectorTest, ARotationThatFailsIsTriedAgainOnlyAfterMoreAppends) {
    int tries = 0;
    bool fail = true;
    ActivityEventCollector store(journal(), [&](const std::string& path, std::string_view bytes) {
        ++tries;
        return !fail && AtomicFile::write(path, bytes);
    });
    for (int i = 0; i < 10001 + ActivityEventCollector::rotationRetryAppends - 1; ++i) store.add(routine(i));
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(logs_.count("[activity] échec de rotation"), 1u);
    store.add(routine(20000));  // rotationRetryAppends appends later: tried again
    EXPECT_EQ(tries, 2);
    fail = false;
    for (int i = 0; i < ActivityEventCollector::rotationRetryAppends; ++i) store.add(routine(30000 + i));
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(store.fileLineCount(), 5000);
    EXPECT_EQ(test::lineCount(journal()), 5000u);
}

TEST_F(CollectorTest, AJournalRemovedOrReplacedIsPutBackFromWhatTheStoreHolds) {
    auto store = open();
    store->add(record(1));
    store->add(record(2));
    const std::string before = test::readFile(journal());
    // Removed: put back whole.
    std::filesystem::remove(journal());
    EXPECT_TRUE(store->verifyJournal());
    EXPECT_EQ(test::readFile(journal()), before);
    EXPECT_FALSE(store->verifyJournal());  // intact: nothing to do
    // Removed while it has another name (the root program's kept link, to undo a tool's
    // removal): the very file gets its name back, so the undo finds it in place.
    const auto inodeOf = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto kept = dir_ / "kept-link";
    std::filesystem::create_hard_link(journal(), kept);
    std::filesystem::remove(journal());
    EXPECT_TRUE(store->verifyJournal());
    EXPECT_EQ(inodeOf(journal()), inodeOf(kept));
    store->add(record(3));
    EXPECT_EQ(test::readFile(kept), test::readFile(journal()));
    EXPECT_EQ(test::lineCount(journal()), 3u);
    std::filesystem::remove(kept);
    // Replaced by other contents, then a record comes: the other contents are dropped and
    // the record follows the earlier ones.
    test::writeFile(dir_ / "other", "{\"forged\": true}\n");
    std::filesystem::rename(dir_ / "other", journal());
    store->add(record(4));
    EXPECT_EQ(test::lineCount(journal()), 4u);
    EXPECT_EQ(test::readFile(journal()).find("forged"), std::string::npos);
    EXPECT_EQ(test::readFile(journal()).rfind(before, 0), 0u);
    EXPECT_TRUE(logs_.contains("[activity] events.jsonl supprimé ou remplacé : journal rétabli"));
    // Cleared by the app, it stays cleared.
    ASSERT_TRUE(store->clearAll());
    EXPECT_FALSE(store->verifyJournal());
    EXPECT_EQ(test::readFile(journal()), "");
}

TEST(JournalCut, KeepsTheRecentRefusalsBeforeOrdinaryLines) {
    constexpr double now = 1'800'000'000;
    constexpr double day = 86400;
    const auto retention = static_cast<std::size_t>(ActivityEventCollector::fileRetention);
    const auto head = static_cast<std::size_t>(ActivityEventCollector::criticalHead);
    using Line = ActivityEventCollector::CutLine;
    struct Case {
        const char* name;
        std::vector<Line> lines;  // oldest first
        // What is kept: how many, and whether each line of `expectKept` / `expectGone` is.
        std::size_t kept;
        std::vector<std::size_t> expectKept, expectGone;
    };
    auto ordinary = [&](std::size_t n, double at) { return std::vector<Line>(n, Line{at, false}); };
    auto join = [](std::vector<std::vector<Line>> parts) {
        std::vector<Line> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"ordinary lines only: the newest", ordinary(10001, now), retention, {10000, 5001}, {0, 5000}},
        {"a refusal of yesterday among 10 000 later lines is kept",
         join({{Line{now - day, true}}, ordinary(10000, now)}), retention, {0, 10000}, {1, 5001}},
        {"a refusal older than the days kept is an ordinary line",
         join({{Line{now - 8 * day, true}}, ordinary(10000, now)}), retention, {10000}, {0}},
        {"20 000 refusals: the first ones and the latest",
         join({ordinary(100, now), std::vector<Line>(20000, Line{now, true})}), retention,
         {100, 100 + head - 1, 20099, 20100 - (retention - head)}, {0, 99, 100 + head, 20100 - (retention - head) - 1}},
        {"a short journal is kept whole", ordinary(10, now), 10, {0, 9}, {}},
    };
    for (const auto& c : cases) {
        const auto keeps = ActivityEventCollector::cutKeeps(c.lines, now);
        ASSERT_EQ(keeps.size(), c.lines.size()) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(std::count(keeps.begin(), keeps.end(), true)), c.kept) << c.name;
        for (auto i : c.expectKept) EXPECT_TRUE(keeps[i]) << c.name << " #" << i;
        for (auto i : c.expectGone) EXPECT_FALSE(keeps[i]) << c.name << " #" << i;
    }
}

TEST_F(CollectorTest, ARunsFirstRefusalOutlivesTheCutOfAFloodOfLines) {
    const double now = static_cast<double>(::time(nullptr));
    auto refusal = [&](double at, std::string target) {
        return record(at, "Accès zone sensible", "critical", std::move(target), "Accès bloqué (mode Protection)");
    };
    auto store = open();
    store->add(refusal(now - 3600, "~/Secrets/id_rsa"));
    for (int i = 0; i < 12000; ++i) store->add(routine(now - 3000 + i * 0.1, "~/Projets/" + std::to_string(i)));
    EXPECT_LE(store->fileLineCount(), ActivityEventCollector::rotationThreshold);
    EXPECT_NE(test::readFile(journal()).find("~/Secrets/id_rsa"), std::string::npos);
    // And so at the next start, which cuts a journal that passed the retention.
    store.reset();
    auto again = open();
    EXPECT_EQ(again->fileLineCount(), ActivityEventCollector::fileRetention);
    const std::string text = test::readFile(journal());
    EXPECT_NE(text.find("~/Secrets/id_rsa"), std::string::npos);
    EXPECT_NE(text.find("~/Projets/11999"), std::string::npos);
}

// In a child process of an ordinary user (the journal's owner), for whom a mode taken away
// really keeps the file shut: what each step found, one bit each, 0 when all went well.
int asOwner(const std::string& folder, const std::function<int()>& steps) {
    constexpr uid_t kNobody = 65534;
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(126);
        ::_exit(steps());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(CollectorTest, AJournalMadeUnwritableIsPutRightOrSaidSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an ordinary user";
    const std::string folder = dir_ / "data";
    std::filesystem::create_directories(folder);
    ::chmod(dir_.path().c_str(), 0711);
    const std::string path = folder + "/events.jsonl";
    const int found = asOwner(folder, [&] {
        int bad = 0;
        ActivityEventCollector store(path);
        store.add(record(1));
        // Its mode taken away: given back, and the record written.
        ::chmod(path.c_str(), 0);
        store.add(record(2));
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0600) != 0600) bad |= 1;
        if (test::lineCount(path) != 2u) bad |= 2;
        // Its folder's: the same.
        ::chmod(folder.c_str(), 0);
        store.add(record(3));
        if (test::lineCount(path) != 3u) bad |= 4;
        // Looked at by the app's status call, and put right there too.
        ::chmod(path.c_str(), 0);
        if (store.problem()) bad |= 8;
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0600) != 0600) bad |= 16;
        // At the next start as well.
        ::chmod(path.c_str(), 0);
        ::chmod(folder.c_str(), 0);
        ActivityEventCollector restarted(path);
        if (restarted.recent(10).size() != 3u) bad |= 32;
        return bad;
    });
    EXPECT_EQ(found, 0);
}

TEST_F(CollectorTest, AJournalThatCannotBeWrittenKeepsItsRecordsAndSaysSo) {
    // Its folder's place taken by a file the store does not move (not the journal itself).
    const std::string folder = dir_ / "data";
    test::writeFile(folder, "not a folder");
    ActivityEventCollector store(folder + "/events.jsonl");
    store.add(record(1));
    store.add(record(2));
    EXPECT_EQ(store.recent(10).size(), 2u);
    const auto problem = store.problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(logs_.contains("[activity] events.jsonl non inscriptible (" + *problem + ")"));
    EXPECT_EQ(logs_.count("[activity] events.jsonl non inscriptible ("), 1u);  // said once, not per record
    // Once it can be written again, the records that waited are.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(store.problem().has_value());
    EXPECT_EQ(test::lineCount(folder + "/events.jsonl"), 2u);
    EXPECT_TRUE(logs_.contains("[activity] events.jsonl de nouveau inscriptible : 2 événement(s) écrits, 0 perdu(s)"));
}

}  // namespace
}  // namespace quorrin
