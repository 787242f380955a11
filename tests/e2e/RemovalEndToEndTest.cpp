// An AI tool's removal in a protected folder is journaled under the tool whether or not the
// root program knew the file yet: a file made and removed at once, a folder tree made and
// removed before it was walked, a file renamed and removed. Each record says how it truly
// ended: put back when something of it was kept, else refused but not undone (and then
// nothing is at its name). The user's own removals are nobody's refusal, and a flood of a
// tool's files made and removed neither stalls the root program nor pushes other records out.
#include <sys/stat.h>

#include <sstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

using Operation = ActivityFacts::Operation;
using Outcome = ActivityFacts::Outcome;

class RemovalEndToEnd : public ProtectionEndToEnd {
protected:
    RemovalEndToEnd() { startedAsInstalled_ = true; }
    // The journal's answered accesses of `target` of that operation, whoever made them.
    std::vector<ActivityEventRecord> answered(std::string_view target, Operation operation) const {
        std::vector<ActivityEventRecord> out;
        for (auto& r : records())
            if (r.target == target && r.facts && r.facts->action == ActivityFacts::Action::access &&
                r.facts->has(operation))
                out.push_back(std::move(r));
        return out;
    }
    // The tool's record of that operation on `target`, once the journal has one.
    std::optional<ActivityEventRecord> toolsRecord(std::string_view target, Operation operation) const {
        std::optional<ActivityEventRecord> found;
        eventually(
            [&] {
                for (auto& r : answered(target, operation))
                    if (r.appName == "Claude Code") found = std::move(r);
                return found.has_value();
            },
            20s);
        return found;
    }
    bool exists(std::string_view journaled) const {
        struct stat st {};
        return ::lstat((home_ + std::string(journaled.substr(1))).c_str(), &st) == 0;
    }
};

TEST_F(RemovalEndToEnd, AToolsRemovalOfWhatWasNotKnownYetIsJournaledWithItsTrueOutcome) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();

    struct Case {
        const char* steps;    // Python, in one process of the tool's run: faster than any undo
        const char* removed;  // the removal's target, as the journal writes it
        // What nothing can be kept of (a folder, a named pipe) is never put back.
        bool neverBack;
    };
    // Named there without opening anything (a tool's opening there is refused, and its making
    // undone before it goes on): a link to a file of its own, a named pipe, folders. "@" is a
    // fresh number for each try.
    const Case cases[] = {
        {"open('q@', 'w').write('made'); os.link('q@', 'Secrets/quick@'); os.unlink('Secrets/quick@')",
         "~/Secrets/quick@", false},
        {"os.mkfifo('Secrets/pipe@'); os.unlink('Secrets/pipe@')", "~/Secrets/pipe@", true},
        {"os.makedirs('Secrets/tree@/a/b'); os.mkfifo('Secrets/tree@/a/b/p'); os.unlink('Secrets/tree@/a/b/p'); "
         "os.rmdir('Secrets/tree@/a/b'); os.rmdir('Secrets/tree@/a'); os.rmdir('Secrets/tree@')",
         "~/Secrets/tree@", true},
        {"os.mkfifo('Secrets/first@'); os.rename('Secrets/first@', 'Secrets/renamed@'); os.unlink('Secrets/renamed@')",
         "~/Secrets/renamed@", true},
        {"os.mkdir('Secrets/gone@'); os.rmdir('Secrets/gone@')", "~/Secrets/gone@", true},
    };
    int fresh = 0;
    auto numbered = [](std::string text, int n) {
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
            text.replace(at, 1, std::to_string(n));
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // The root program may still undo a making before the tool's removal (the removal then
        // fails, and there is none to journal): tried again under a fresh name. The tool runs
        // unpreempted: on a busy machine the root program's threads, which run ahead of the
        // machine's own work, would otherwise take its CPU between the making and the removal
        // every time.
        std::string removed;
        for (int attempt = 0; attempt < 5 && removed.empty(); ++attempt) {
            const int n = ++fresh;
            auto tool = asUnpreemptedTool("cd ~ && /usr/bin/python3 -c \"import os; " + numbered(c.steps, n) + "\"");
            if (tool->wait() == 0) removed = numbered(c.removed, n);
        }
        ASSERT_FALSE(removed.empty()) << "the tool's removal never came first\n" << journal();
        const auto r = toolsRecord(removed, Operation::remove);
        ASSERT_TRUE(r) << journal() << extensionLog();
        EXPECT_EQ(r->severityRaw, "critical");
        EXPECT_TRUE(r->facts->reason) << "why it was refused";
        if (c.neverBack) {
            EXPECT_EQ(r->facts->outcome, Outcome::notUndone);
        }
        // Said undone only when it is back at its name; else said not undone, and nothing is.
        if (r->facts->outcome == Outcome::undone) {
            EXPECT_TRUE(eventually([&] { return exists(removed); }, 10s));
        } else {
            EXPECT_EQ(r->facts->outcome, Outcome::notUndone);
            EXPECT_FALSE(exists(removed));
        }
    }

    // A known file moved out and removed there: the rename is undone from its kept link and
    // said so; the file is whole at its name.
    asTool("cd ~ && mv Secrets/doc.txt out.txt && rm out.txt")->wait();
    const auto moved = toolsRecord("~/Secrets/doc.txt", Operation::rename);
    ASSERT_TRUE(moved) << journal();
    EXPECT_EQ(moved->facts->outcome, Outcome::undone);
    EXPECT_TRUE(eventually([&] { return test::readFile(secret_) == "secret"; }, 10s)) << extensionLog();
}

// The user's own files made and removed are nobody's refusal: once the tool's removal that
// followed them is journaled (the removals are judged in the order they were made), none of
// the user's is.
TEST_F(RemovalEndToEnd, TheUsersOwnRemovalsAreNotTheTools) {
    startPrograms();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walkedUnder(home_ + "/Secrets")) << extensionLog();
    auto own = asUser({"/bin/sh", "-c",
                       "cd ~ && echo mine > Secrets/own.txt && rm Secrets/own.txt && mkdir -p Secrets/ownTree/a && "
                       "echo x > Secrets/ownTree/a/f && rm -rf Secrets/ownTree && rm Secrets/doc.txt"});
    EXPECT_EQ(own->wait(), 0);
    // In one process, unpreempted, faster than the undo of its making (tried again should the
    // undo win all the same).
    bool toolRemoved = false;
    for (int attempt = 0; attempt < 5 && !toolRemoved; ++attempt)
        toolRemoved = asUnpreemptedTool("cd ~ && /usr/bin/python3 -c \"import os; os.mkdir('Secrets/after'); "
                             "os.rmdir('Secrets/after')\"")->wait() == 0;
    ASSERT_TRUE(toolRemoved);
    ASSERT_TRUE(toolsRecord("~/Secrets/after", Operation::remove)) << journal();
    for (const char* target : {"~/Secrets/own.txt", "~/Secrets/ownTree", "~/Secrets/doc.txt"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(answered(target, Operation::remove).empty()) << journal();
    }
    EXPECT_FALSE(fs::exists(secret_)) << "the user's removal stands";
}

// A tool's flood of files made and removed in a protected folder: the root program keeps
// answering (a read after it is refused and journaled), the journal keeps the run's first
// refusal, and should removals have been dropped past their bound, that is said once.
TEST_F(RemovalEndToEnd, AFloodOfFilesMadeAndRemovedStallsNothingAndLosesNoOtherRecord) {
    startPrograms();
    if (HasFatalFailure()) return;
    auto read = asTool("cat ~/Secrets/doc.txt");
    read->wait(30s);
    ASSERT_TRUE(eventually([&] { return refusedForTheTool("~/Secrets/doc.txt"); }, 20s)) << journal();

    constexpr int kFiles = 2000;
    auto flood = asTool("cd ~/Secrets && for i in $(seq 1 " + std::to_string(kFiles) +
                        "); do : > q$i; done 2>/dev/null; rm -f q*");
    ASSERT_TRUE(flood->wait(120s)) << "the tool's run did not end";
    // Answering still: the tool's next access is judged and journaled.
    const std::string secret = freshSecret();
    auto after = asTool("cat " + secret);
    EXPECT_TRUE(after->wait(60s));
    EXPECT_TRUE(eventually([&] { return refusedForTheTool(inHome(secret)); }, 60s)) << extensionLog();
    EXPECT_TRUE(refusedForTheTool("~/Secrets/doc.txt")) << "the first refusal was pushed out";

    extension_->kill(SIGTERM);
    ASSERT_TRUE(extension_->wait(30s));
    // Dropped ones, if any: said once as they begin, and counted by the stop at the latest.
    const std::size_t dropped = extensionLines({{"event", "removals-dropped"}});
    EXPECT_LE(dropped, 1u) << extensionLog();
    if (dropped == 1) {
        EXPECT_GE(extensionLines({{"event", "removals-dropped-count"}}), 1u) << extensionLog();
    }
}

}  // namespace
}  // namespace quorrin::e2e
