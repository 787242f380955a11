/*
 * Checks how repeated log lines are folded on their way to a file, and how that file stays
 * bounded. Entries are admitted one at a time to a folder of runs, which appends to a list what
 * should be written: the first lines of a run, then, when it closes, a summary counting those held
 * back. A run closes after a quiet time, at the end of its window, when too many are tracked, or
 * on a flush. The later tests go through the process-wide sink, with real files, to cover
 * rotation, the lines kept across it and a path replaced by a link.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/LogRepeats.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {
namespace {

using test::TempFolder;

// An entry whose time is chosen by the test, so quiet times and windows pass without any waiting.
LogEntry at(double time, std::string message, LogLevel level = LogLevel::notice, std::string category = "client") {
    LogEntry e;
    e.time = time;
    e.subsystem = "fr.quorrin.endpointsecurity";
    e.category = std::move(category);
    e.level = level;
    e.message = std::move(message);
    return e;
}

struct Written {
    double time;
    std::string message;
};

// Runs entries through in order and keeps the time and text of what comes out. Without the flush,
// a run still open stays uncounted, so a case can show that a later entry alone closed it.
std::vector<Written> feed(LogRepeats& repeats, const std::vector<LogEntry>& entries, bool flush) {
    std::vector<LogEntry> out;
    for (const auto& e : entries) repeats.admit(e, out);
    if (flush) repeats.flush(out);
    std::vector<Written> w;
    for (const auto& e : out) w.push_back({e.time, e.message});
    return w;
}

// Seconds are rounded up, so a run of 0.2 s reads as 1 s and not 0, and 61.2 s becomes 62. The
// count has its digits grouped in threes and the noun is singular for one.
TEST(LogRepeats, SummaryText) {
    EXPECT_EQ(LogRepeats::summary(1, 0.2), "… et 1 autre en 1 s");
    EXPECT_EQ(LogRepeats::summary(9999, 0.9), "… et 9 999 autres en 1 s");
    EXPECT_EQ(LogRepeats::summary(1234567, 61.2), "… et 1 234 567 autres en 62 s");
    EXPECT_EQ(LogRepeats::summary(999, 3), "… et 999 autres en 3 s");
}

// Identical lines without a reason: the first is written, the rest are held back and counted. The
// summary bears the time of the last copy it counts, not the time it was written at: in the first
// case it says 100.9 though the line that closed the run came at 105.
TEST(LogRepeats, ARunIsOneLineAndItsCount) {
    const std::string refused = "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private>";
    struct Case {
        const char* name;
        std::vector<LogEntry> entries;
        bool flush;
        std::vector<Written> expected;
    };
    std::vector<LogEntry> burst;
    // 10,000 copies over 0.9 s: one is written, 9,999 are counted.
    for (int i = 0; i < 10000; ++i) burst.push_back(at(100 + i * 0.00009, refused));
    std::vector<LogEntry> burstThenOther = burst;
    burstThenOther.push_back(at(105, "bilan"));
    std::vector<LogEntry> forEver;
    // With a window of 60 s, the copies from 0 to 59.9 are 600: one shown and 599 counted. The
    // same happens from 60, and the last 301, from 120 to 150, leave a count of 300 over 30 s.
    for (int i = 0; i <= 1500; ++i) forEver.push_back(at(i / 10.0, "same"));  // 150 s, ten a second
    std::vector<LogEntry> turns;
    // Fifty of each line, in turn. Another line coming between does not end a run, so each gives
    // one line and a count of 49; "C" at 10 s then finds both quiet and closes them.
    for (int i = 0; i < 100; ++i) turns.push_back(at(i / 100.0, i % 2 ? "B" : "A"));
    turns.push_back(at(10, "C"));

    const std::vector<Case> cases = {
        {"a burst, then another line after a quiet time", burstThenOther, false,
         {{100, refused}, {100 + 9999 * 0.00009, "… et 9 999 autres en 1 s"}, {105, "bilan"}}},
        {"a burst still going is counted by flush", burst, true,
         {{100, refused}, {100 + 9999 * 0.00009, "… et 9 999 autres en 1 s"}}},
        {"nothing held back: no count", {at(0, "A"), at(1, "B")}, true, {{0, "A"}, {1, "B"}}},
        {"a line repeated for ever shows twice a minute", forEver, true,
         {{0, "same"}, {59.9, "… et 599 autres en 60 s"}, {60, "same"}, {119.9, "… et 599 autres en 60 s"},
          {120, "same"}, {150, "… et 300 autres en 30 s"}}},
        {"two lines taking turns are counted each", turns, false,
         {{0, "A"}, {0.01, "B"}, {0.98, "… et 49 autres en 1 s"}, {0.99, "… et 49 autres en 1 s"}, {10, "C"}}},
        {"a copy after a quiet time starts again", {at(0, "A"), at(1, "A"), at(4, "A")}, true,
         {{0, "A"}, {1, "… et 1 autre en 1 s"}, {4, "A"}}},
    };
    for (const auto& c : cases) {
        // A new object for each case, since open runs would carry over to the next.
        LogRepeats repeats;
        auto written = feed(repeats, c.entries, c.flush);
        // Stops here on a wrong count, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(written.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < written.size(); ++i) {
            // The times come from sums of decimal fractions, so they are compared with a
            // tolerance.
            EXPECT_NEAR(written[i].time, c.expected[i].time, 1e-6) << c.name << " #" << i;
            EXPECT_EQ(written[i].message, c.expected[i].message) << c.name << " #" << i;
        }
    }
}

// The reason is the line's template, with {} where values go. An entry with folds set to false is
// written each time, whatever its reason.
LogEntry of(double time, std::string reason, std::string message, bool folds = true) {
    LogEntry e = at(time, std::move(message));
    e.reason = std::move(reason);
    e.folds = folds;
    return e;
}

// Lines that differ only in their values share a reason and fold together, but the first three
// distinct ones are shown in full, to keep some of those values. The summary then adds the
// template, with … for each value, since its count covers lines of different text.
TEST(LogRepeats, LinesFoldByTheirReasonNotTheirText) {
    const std::string undone = "création refusée dans un dossier protégé : défait (processus {})";
    const std::string refused = "accès refusé (mode Protection, utilisateur {}) : {} [{}] → {} — {}";
    const std::string quiet = "accès aux dossiers protégés retenus de nouveau : {}";
    auto undo = [&](double t, int pid) {
        return of(t, undone, "création refusée dans un dossier protégé : défait (processus " + std::to_string(pid) + ")");
    };
    auto refusal = [&](double t, int pid) {
        return of(t, refused, "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private> — " +
                                  std::to_string(pid));
    };
    struct Case {
        const char* name;
        std::vector<LogEntry> entries;
        std::vector<std::string> expected;
    };
    std::vector<LogEntry> flood;  // 20 000 creations undone in 100 s, each by its own process
    for (int i = 0; i < 20000; ++i) flood.push_back(undo(i / 200.0, 1000 + i));
    std::vector<LogEntry> twoReasons;  // undos and refusals taking turns
    // 500 of each reason. Each has its own three lines in full, so 497 remain to count for each.
    for (int i = 0; i < 1000; ++i) twoReasons.push_back(i % 2 ? refusal(i * 0.001, i) : undo(i * 0.001, i));
    std::vector<LogEntry> quietChanges;  // a line that never folds, among a flood
    for (int i = 0; i < 6; ++i) {
        quietChanges.push_back(undo(i * 0.1, i));
        // Comes out six times, in its place among the others, and does not disturb the flood's own
        // count: six undos, three shown and three counted.
        quietChanges.push_back(of(i * 0.1 + 0.05, quiet, "accès aux dossiers protégés retenus de nouveau : outil IA en cours", false));
    }
    const std::string floodCount = "… et 11 997 autres en 60 s : création refusée dans un dossier protégé : défait (processus …)";
    const std::vector<Case> cases = {
        {"a flood of one reason: its first lines in full, then a count a minute",
         flood,
         {"création refusée dans un dossier protégé : défait (processus 1000)",
          "création refusée dans un dossier protégé : défait (processus 1001)",
          "création refusée dans un dossier protégé : défait (processus 1002)", floodCount,
          "création refusée dans un dossier protégé : défait (processus 13000)",
          "création refusée dans un dossier protégé : défait (processus 13001)",
          "création refusée dans un dossier protégé : défait (processus 13002)",
          "… et 7 997 autres en 40 s : création refusée dans un dossier protégé : défait (processus …)"}},
        {"two reasons are counted each",
         twoReasons,
         {"création refusée dans un dossier protégé : défait (processus 0)",
          "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private> — 1",
          "création refusée dans un dossier protégé : défait (processus 2)",
          "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private> — 3",
          "création refusée dans un dossier protégé : défait (processus 4)",
          "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private> — 5",
          "… et 497 autres en 1 s : création refusée dans un dossier protégé : défait (processus …)",
          "… et 497 autres en 1 s : accès refusé (mode Protection, utilisateur …) : … […] → … — …"}},
        {"copies of the lines shown: counted, under their template",
         {undo(0, 7), undo(0.1, 8), undo(0.2, 7), undo(0.3, 8)},
         {"création refusée dans un dossier protégé : défait (processus 7)",
          "création refusée dans un dossier protégé : défait (processus 8)",
          "… et 2 autres en 1 s : création refusée dans un dossier protégé : défait (processus …)"}},
        {"a line that does not fold is always written",
         quietChanges,
         {"création refusée dans un dossier protégé : défait (processus 0)",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "création refusée dans un dossier protégé : défait (processus 1)",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "création refusée dans un dossier protégé : défait (processus 2)",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "accès aux dossiers protégés retenus de nouveau : outil IA en cours",
          "… et 3 autres en 1 s : création refusée dans un dossier protégé : défait (processus …)"}},
        {"a line without a reason folds by its text only",
         {of(0, "", "a 1"), of(0.1, "", "a 2"), of(0.2, "", "a 1")},
         {"a 1", "a 2", "… et 1 autre en 1 s"}},
    };
    // Compares texts only, after a flush, so the summaries of runs still open at the end come
    // last.
    for (const auto& c : cases) {
        LogRepeats repeats;
        const auto written = feed(repeats, c.entries, true);
        std::vector<std::string> messages;
        for (const auto& w : written) messages.push_back(w.message);
        EXPECT_EQ(messages, c.expected) << c.name;
    }
}

// A reader counting a line's event by its fields counts the summary's lines too.
TEST(LogRepeats, ASummaryKeepsTheFirstLinesFieldsAndTheirCount) {
    LogRepeats repeats;
    std::vector<LogEntry> out;
    for (int i = 0; i < 5; ++i) {
        LogEntry e = at(100 + i * 0.01, "refusé " + std::to_string(i));
        e.reason = "refusé {}";
        // The user differs on each line, so the test can tell which line's fields the summary
        // took: the first one's, 1000, and not those of the last shown, 1002. "repeats" says 2,
        // the lines held back, so adding it to the three shown gives all five.
        e.fields = {{"event", "answer"}, {"user", std::to_string(1000 + i)}};
        repeats.admit(e, out);
    }
    repeats.flush(out);
    ASSERT_EQ(out.size(), 4u);  // three lines shown, the summary of the other two
    EXPECT_EQ(out[2].fields, (LogFields{{"event", "answer"}, {"user", "1002"}}));
    EXPECT_EQ(out[3].fields, (LogFields{{"event", "answer"}, {"user", "1000"}, {"repeats", "2"}}));
    // Lines without fields get none.
    repeats.admit(at(200, "x"), out);
    // The object is used again after a flush, and starts a new run for this line as if it were
    // fresh.
    repeats.admit(at(200.1, "x"), out);
    repeats.admit(at(200.2, "x"), out);
    repeats.admit(at(200.3, "x"), out);
    repeats.flush(out);
    EXPECT_TRUE(out.back().fields.empty());
}

// A text without placeholders is its own reason. One with nothing but a bracketed tag and a
// placeholder gives an empty reason: sharing it would fold unrelated messages together, so such
// lines fold by their text instead.
TEST(LogRepeats, ALoggerGivesItsTemplateAsTheReason) {
    EXPECT_EQ(Logger::reasonOf("accès refusé : {} → {}"), "accès refusé : {} → {}");
    EXPECT_EQ(Logger::reasonOf("ligne 12"), "ligne 12");
    // A template that says nothing by itself: the line's text is its reason.
    EXPECT_EQ(Logger::reasonOf("{}"), "");
    EXPECT_EQ(Logger::reasonOf("[es] {}"), "");
    EXPECT_EQ(Logger::reasonOf("[es] refus : {}"), "[es] refus : {}");
}

TEST(LogRepeats, OnlyTheSameLineOfTheSameKindRepeats) {
    LogRepeats repeats;
    // Each entry differs from the first in one thing only: level, category, or a trailing space in
    // the text. All four are written and the flush adds no summary.
    auto written = feed(repeats,
                        {at(0, "x"), at(0.1, "x", LogLevel::error), at(0.2, "x", LogLevel::notice, "other"),
                         at(0.3, "x ")},
                        true);
    EXPECT_EQ(written.size(), 4u);
    // A summary keeps the kind of the line it counts.
    std::vector<LogEntry> out;
    LogRepeats counted;
    counted.admit(at(0, "y", LogLevel::error, "xpc"), out);
    counted.admit(at(0.5, "y", LogLevel::error, "xpc"), out);
    counted.flush(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].level, LogLevel::error);
    EXPECT_EQ(out[1].category, "xpc");
    EXPECT_EQ(out[1].subsystem, "fr.quorrin.endpointsecurity");
}

// Room for two runs: when "C" arrives, "A" has to give up its place, and its count is written
// before "C". Closing "B" would have written no summary, as "B" held nothing back. No flush is
// used, so the summary can only come from that eviction.
TEST(LogRepeats, TooManyDistinctRunsCloseTheOldestFirst) {
    LogRepeats repeats({.window = 60, .quiet = 2, .tracked = 2});
    auto written = feed(repeats, {at(0, "A"), at(0.1, "A"), at(0.2, "B"), at(0.3, "C")}, false);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2].message, "… et 1 autre en 1 s");
    EXPECT_EQ(written[3].message, "C");
}

// The sink is shared by the whole process, so each test must close its file and restore the size
// limit, or the next would inherit them. TearDown runs before the folder member is destroyed, so
// the file is closed by then.
class LogBoundTest : public testing::Test {
protected:
    void TearDown() override {
        LogSink::closeFile();
        LogSink::setSizeLimit(LogSink::kDefaultSizeLimit);
    }
    TempFolder dir;
};

// Folding applies to what reaches the file and not to the observer, which sees all 10,000 entries
// while the file holds one line and its count.
TEST_F(LogBoundTest, ALoopOfRefusalsLeavesTwoLines) {
    const std::string path = dir / "fr.quorrin.app.endpointsecurity.log.jsonl";
    ASSERT_TRUE(LogSink::openFile(path));
    int observed = 0;
    LogSink::setObserver([&](const LogEntry&) { ++observed; });
    const Logger log("fr.quorrin.endpointsecurity", "client");
    for (int i = 0; i < 10000; ++i)
        log.notice("accès refusé (mode Protection, utilisateur {}) : {} [{}] → {}",
                   {pub(1000), priv("/usr/bin/cat"), pub("claude"), priv("/home/u/proj/secret.txt")});
    // The observer refers to a local counter and must not outlive it.
    LogSink::setObserver({});
    // The run is still open at this point; its count is in the file once the file is closed, so
    // reading has to come after.
    LogSink::closeFile();
    EXPECT_EQ(observed, 10000);  // whoever watches still sees every entry
    const auto back = LogStore::read(path, 0, 1e12);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[1].message.starts_with("… et 9 999 autres en ")) << back[1].message;
    EXPECT_LT(TempFolder::readText(path).size(), 2048u);
}

// When the file would pass its limit it becomes the previous one, replacing the one before, so at
// most two generations of ordinary lines remain. The number put in the name goes before the
// .log.jsonl ending, or at the end of a name that has another ending.
TEST_F(LogBoundTest, AFullFileBecomesThePreviousOneAndBothAreReadBack) {
    const std::string path = dir / "QuorrinDaemon.log.jsonl";
    const std::string previous = dir / "QuorrinDaemon.1.log.jsonl";
    EXPECT_EQ(LogStore::rotatedPath(path), previous);
    EXPECT_EQ(LogStore::rotatedPath("/x/other.txt"), "/x/other.txt.1");
    EXPECT_EQ(LogStore::keptPath(path), dir / "QuorrinDaemon.kept.log.jsonl");
    EXPECT_EQ(LogStore::keptPath("/x/other.txt"), "/x/other.txt.kept");
    constexpr std::uint64_t kLimit = 16 * 1024;
    LogSink::setSizeLimit(kLimit);
    ASSERT_TRUE(LogSink::openFile(path));
    const Logger log("fr.quorrin.daemon", "lifecycle");
    constexpr int kLines = 1000;  // distinct lines (each its own reason), about 200 KB in all
    // The number is part of the template itself, so each line has its own reason and none folds.
    // Folded lines would not fill the file, and nothing would rotate.
    for (int i = 0; i < kLines; ++i) log.notice("ligne " + std::to_string(i));
    LogSink::closeFile();
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    EXPECT_LE(std::filesystem::file_size(previous), kLimit);
    // The newest lines are kept, whole, in order, across the two files.
    auto back = LogStore::read(previous, 0, 1e12);
    // The previous file is read first, as its lines are older; joined this way the two must form
    // one unbroken sequence.
    for (auto& e : LogStore::read(path, 0, 1e12)) back.push_back(std::move(e));
    ASSERT_GT(back.size(), 50u);
    EXPECT_EQ(back.back().message, "ligne " + std::to_string(kLines - 1));
    for (std::size_t i = 1; i < back.size(); ++i)
        EXPECT_EQ(back[i].message, "ligne " + std::to_string(kLines - back.size() + i)) << i;
}

// Rotation throws ordinary lines away, so a process's first line and its errors are carried into a
// separate kept file. Reading the folder brings the files together, sorted by time.
TEST_F(LogBoundTest, StartUpAndErrorLinesOutliveTheRotations) {
    const std::string path = dir / "fr.quorrin.app.endpointsecurity.log.jsonl";
    constexpr std::uint64_t kLimit = 16 * 1024;
    LogSink::setSizeLimit(kLimit);
    ASSERT_TRUE(LogSink::openFile(path));
    const Logger log("fr.quorrin.endpointsecurity", "client");
    log.notice("démarrage");
    for (int i = 0; i < 3000; ++i) {
        // Ordinary lines by the thousand (distinct: none folds), an error now and then.
        log.notice("ligne ordinaire " + std::to_string(i));
        // Six errors in all, at 0, 500 and so on up to 2500, spread so that several rotations fall
        // between the first and the last.
        if (i % 500 == 0) log.error("erreur " + std::to_string(i));
    }
    LogSink::closeFile();
    const auto all = LogStore::readFolder(dir.path(), 0, 1e12);
    auto has = [&](const std::string& message) {
        return std::any_of(all.begin(), all.end(), [&](const LogEntry& e) { return e.message == message; });
    };
    EXPECT_FALSE(has("ligne ordinaire 0"));  // ordinary lines went with their files
    EXPECT_TRUE(has("démarrage"));
    for (int i = 0; i < 3000; i += 500) EXPECT_TRUE(has("erreur " + std::to_string(i))) << i;
    // Bounded like any file, and read back in time order with the others.
    EXPECT_LE(std::filesystem::file_size(LogStore::keptPath(path)), kLimit);
    EXPECT_EQ(all.front().message, "démarrage");
    // The lines carried are those a rotation keeps, nothing more.
    const std::string text = LogStore::line(LogEntry{1, "s", "c", LogLevel::notice, "a", 7, 0, "", "b", {}, true, {}}) + "\n" +
                             LogStore::line(LogEntry{2, "s", "c", LogLevel::notice, "b", 7, 0, "", "b", {}, true, {}}) + "\n" +
                             LogStore::line(LogEntry{3, "s", "c", LogLevel::fault, "c", 7, 0, "", "b", {}, true, {}}) + "\n" +
                             LogStore::line(LogEntry{4, "s", "c", LogLevel::info, "d", 8, 0, "", "b", {}, true, {}}) + "\n";
    // Takes what an earlier kept file already holds, and gives the messages a rotation would add.
    // Of the four lines, "a" and "d" stay as the first of processes 7 and 8, "c" for its level,
    // and "b", an ordinary second line of process 7, is dropped.
    auto carried = [&](std::string_view kept) {
        TempFolder::writeText(dir / "t.log.jsonl", LogStore::linesToKeep(text, kept));
        std::vector<std::string> messages;
        for (const auto& e : LogStore::read((dir / "t.log.jsonl"), 0, 1e12)) messages.push_back(e.message);
        return messages;
    };
    EXPECT_EQ(carried(""), (std::vector<std::string>{"a", "c", "d"}));
    // Process 7 started in an earlier file: its first line here is not its start-up.
    const std::string earlier = LogStore::line(LogEntry{0, "s", "c", LogLevel::notice, "z", 7, 0, "", "b", {}, true, {}});
    EXPECT_EQ(carried(earlier + "\n"), (std::vector<std::string>{"c", "d"}));
}

// The link takes the log's place while the sink still has the removed file open. Merely writing on
// would go to that open file and prove nothing, so the limit is set low enough for the sink to
// have to deal with the path again.
TEST_F(LogBoundTest, ALogPathSwappedForALinkIsNotFollowed) {
    const std::string path = dir / "QuorrinDaemon.log.jsonl";
    const std::string elsewhere = dir / "elsewhere.txt";
    TempFolder::writeText(elsewhere, "keep\n");
    LogSink::setSizeLimit(1024);
    ASSERT_TRUE(LogSink::openFile(path));
    const Logger log("fr.quorrin.daemon", "lifecycle");
    log.notice("première");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(elsewhere, path);
    // At about 200 bytes a line, these come to some 20 KB against a limit of 1024 bytes, so the
    // limit is passed many times while the link stands there. The link's target must keep its
    // single line: nothing appended, nothing cut.
    for (int i = 0; i < 100; ++i) log.notice("ligne " + std::to_string(i));
    LogSink::closeFile();
    EXPECT_EQ(TempFolder::readText(elsewhere), "keep\n");
}

}  // namespace
}  // namespace quorrin
