// A flood of an AI tool's changes leaves no trace out: a thousand processes of its run, each
// making a file in a protected folder, have every file removed; the root program's log says
// it in a few lines and a count (lines fold by their reason), and the tool's first refusal is
// still in the journal.
#include <algorithm>
#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class FloodEndToEnd : public ProtectionEndToEnd {
protected:
    std::size_t madeLeft() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_ + "/Secrets", ec)) n += e.path().filename().string().starts_with("f");
        return n;
    }
    // The entries of the root program's log files (its kept file too).
    std::vector<LogEntry> extensionEntries() const {
        return LogStore::readFolder(root_ + "/logs/extension", 0, 1e12);
    }
};

TEST_F(FloodEndToEnd, AThousandCreationsAreAllUndoneInAFewLinesAndTheFirstRefusalStays) {
    startPrograms();
    // The run's first refusal: a read of the protected file.
    auto read = asTool("cat ~/Secrets/doc.txt");
    read->wait(30s);
    ASSERT_TRUE(eventually([&] { return refusedForTheTool() >= 1; }, 20s)) << journal();
    const std::string first = [&] {
        std::istringstream in(journal());
        for (std::string line; std::getline(in, line);)
            if (line.find("~/Secrets/doc.txt") != std::string::npos) return line;
        return std::string();
    }();
    ASSERT_FALSE(first.empty());

    // A thousand processes of the run (subshells of the tool's shell), fifty at a time,
    // each making one file there.
    constexpr std::size_t kFiles = 1000;
    auto flood = asTool("cd ~/Secrets && for i in $(seq 1 " + std::to_string(kFiles) +
                        "); do (: > f$i) 2>/dev/null & if [ $((i % 50)) -eq 0 ]; then wait; fi; done; wait");
    ASSERT_TRUE(flood->wait(120s)) << "the tool's run did not end";
    // Every one removed, however slowly on a busy machine.
    EXPECT_TRUE(eventually([&] { return madeLeft() == 0; }, 90s)) << madeLeft() << " files left\n";

    // Stopped, the root program writes the counts of what it folded.
    extension_->kill(SIGTERM);
    ASSERT_TRUE(extension_->wait(30s));
    const auto entries = extensionEntries();
    // A line shown, or a count of those folded (the first one's fields and "repeats").
    const LogFields undone{{"event", "change-refused"}, {"change", "create"}, {"outcome", "undone"}};
    std::size_t lines = 0, shown = 0, counted = 0;
    for (const auto& e : entries) {
        const bool aboutThem = e.fields.holds(logEvent("change-refused")) ||
                               e.fields.holds({{"event", "answer"}, {"verdict", "refused"}});
        lines += aboutThem;
        if (!e.fields.holds(undone)) continue;
        if (const std::string* repeats = e.fields.find("repeats"))
            counted += std::stoul(*repeats);
        else
            ++shown;
    }
    // A few lines a minute for each reason, not one a file: and the count says how many.
    EXPECT_LE(lines, 60u);
    EXPECT_GE(shown, 1u);
    EXPECT_EQ(shown + counted, kFiles) << shown << " shown, " << counted << " counted";
    EXPECT_LE(entries.size(), 300u);
    // The journal keeps the run's first refusal.
    EXPECT_NE(journal().find(first), std::string::npos);
}

}  // namespace
}  // namespace quorrin::e2e
