#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/LogRepeats.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {
namespace {

using test::TempFolder;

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

std::vector<Written> feed(LogRepeats& repeats, const std::vector<LogEntry>& entries, bool flush) {
    std::vector<LogEntry> out;
    for (const auto& e : entries) repeats.admit(e, out);
    if (flush) repeats.flush(out);
    std::vector<Written> w;
    for (const auto& e : out) w.push_back({e.time, e.message});
    return w;
}

TEST(LogRepeats, SummaryText) {
    EXPECT_EQ(LogRepeats::summary(1, 0.2), "… et 1 autre en 1 s");
    EXPECT_EQ(LogRepeats::summary(9999, 0.9), "… et 9 999 autres en 1 s");
    EXPECT_EQ(LogRepeats::summary(1234567, 61.2), "… et 1 234 567 autres en 62 s");
    EXPECT_EQ(LogRepeats::summary(999, 3), "… et 999 autres en 3 s");
}

TEST(LogRepeats, ARunIsOneLineAndItsCount) {
    const std::string refused = "accès refusé (mode Protection, utilisateur 1000) : <private> [claude] → <private>";
    struct Case {
        const char* name;
        std::vector<LogEntry> entries;
        bool flush;
        std::vector<Written> expected;
    };
    std::vector<LogEntry> burst;
    for (int i = 0; i < 10000; ++i) burst.push_back(at(100 + i * 0.00009, refused));
    std::vector<LogEntry> burstThenOther = burst;
    burstThenOther.push_back(at(105, "bilan"));
    std::vector<LogEntry> forEver;
    for (int i = 0; i <= 1500; ++i) forEver.push_back(at(i / 10.0, "same"));  // 150 s, ten a second
    std::vector<LogEntry> turns;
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
        LogRepeats repeats;
        auto written = feed(repeats, c.entries, c.flush);
        ASSERT_EQ(written.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_NEAR(written[i].time, c.expected[i].time, 1e-6) << c.name << " #" << i;
            EXPECT_EQ(written[i].message, c.expected[i].message) << c.name << " #" << i;
        }
    }
}

TEST(LogRepeats, OnlyTheSameLineOfTheSameKindRepeats) {
    LogRepeats repeats;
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

TEST(LogRepeats, TooManyDistinctRunsCloseTheOldestFirst) {
    LogRepeats repeats({.window = 60, .quiet = 2, .tracked = 2});
    auto written = feed(repeats, {at(0, "A"), at(0.1, "A"), at(0.2, "B"), at(0.3, "C")}, false);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2].message, "… et 1 autre en 1 s");
    EXPECT_EQ(written[3].message, "C");
}

class LogBoundTest : public testing::Test {
protected:
    void TearDown() override {
        LogSink::closeFile();
        LogSink::setSizeLimit(LogSink::kDefaultSizeLimit);
    }
    TempFolder dir;
};

TEST_F(LogBoundTest, ALoopOfRefusalsLeavesTwoLines) {
    const std::string path = dir / "fr.quorrin.app.endpointsecurity.log.jsonl";
    ASSERT_TRUE(LogSink::openFile(path));
    int observed = 0;
    LogSink::setObserver([&](const LogEntry&) { ++observed; });
    const Logger log("fr.quorrin.endpointsecurity", "client");
    for (int i = 0; i < 10000; ++i)
        log.notice("accès refusé (mode Protection, utilisateur {}) : {} [{}] → {}",
                   {pub(1000), priv("/usr/bin/cat"), pub("claude"), priv("/home/u/proj/secret.txt")});
    LogSink::setObserver({});
    LogSink::closeFile();
    EXPECT_EQ(observed, 10000);  // whoever watches still sees every entry
    const auto back = LogStore::read(path, 0, 1e12);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[1].message.starts_with("… et 9 999 autres en ")) << back[1].message;
    EXPECT_LT(TempFolder::readText(path).size(), 2048u);
}

TEST_F(LogBoundTest, AFullFileBecomesThePreviousOneAndBothAreReadBack) {
    const std::string path = dir / "QuorrinDaemon.log.jsonl";
    const std::string previous = dir / "QuorrinDaemon.1.log.jsonl";
    EXPECT_EQ(LogStore::rotatedPath(path), previous);
    EXPECT_EQ(LogStore::rotatedPath("/x/other.txt"), "/x/other.txt.1");
    constexpr std::uint64_t kLimit = 16 * 1024;
    LogSink::setSizeLimit(kLimit);
    ASSERT_TRUE(LogSink::openFile(path));
    const Logger log("fr.quorrin.daemon", "lifecycle");
    constexpr int kLines = 1000;  // distinct lines, about 200 KB in all
    for (int i = 0; i < kLines; ++i) log.notice("ligne {}", {pub(i)});
    LogSink::closeFile();
    ASSERT_TRUE(std::filesystem::exists(previous));
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    EXPECT_LE(std::filesystem::file_size(previous), kLimit);
    // The newest lines are kept, whole, in order, across the two files.
    const auto back = LogStore::readFolder(dir.path(), 0, 1e12);
    ASSERT_GT(back.size(), 50u);
    EXPECT_EQ(back.back().message, "ligne " + std::to_string(kLines - 1));
    for (std::size_t i = 1; i < back.size(); ++i)
        EXPECT_EQ(back[i].message, "ligne " + std::to_string(kLines - back.size() + i)) << i;
}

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
    for (int i = 0; i < 100; ++i) log.notice("ligne {}", {pub(i)});
    LogSink::closeFile();
    EXPECT_EQ(TempFolder::readText(elsewhere), "keep\n");
}

}  // namespace
}  // namespace quorrin
