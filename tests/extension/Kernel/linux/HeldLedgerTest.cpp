// The ledger of accesses and changes held for a question, as the next start reads it: what
// was written comes back; a line that would break it is never written; a ledger cut short or
// made by anyone else gives back only its whole, readable lines.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "extension/Kernel/linux/HeldLedger.hpp"

namespace quorrin::es::kernel {
namespace {

using Entry = HeldLedger::Entry;

// A change's entry: what undoes it, and its note.
Entry change(std::string undo, std::string note) { return {{}, -1, std::move(note), std::move(undo)}; }

TEST(HeldLedger, WhatIsWrittenIsReadBackAndEachRewriteReplacesTheLast) {
    auto ledger = HeldLedger::make();
    ASSERT_TRUE(ledger);
    EXPECT_TRUE(HeldLedger::read(ledger.fd()).empty());
    const std::vector<Entry> two{{"fanotify-opens-1-2", 7, R"({"target":"/home/u/Secrets/a b"})", {}},
                                 {"fanotify-content-1-2", 12, "{}", {}},
                                 change("unlink 0 aa - - bb 6b6579 - 2f", R"({"target":"/home/u/Secrets/key"})")};
    ASSERT_TRUE(ledger.write(two));
    EXPECT_EQ(HeldLedger::read(ledger.fd()), two);
    ASSERT_TRUE(ledger.write({two[1], two[2]}));
    EXPECT_EQ(HeldLedger::read(ledger.fd()), (std::vector<Entry>{two[1], two[2]}));
    ASSERT_TRUE(ledger.write({}));
    EXPECT_TRUE(HeldLedger::read(ledger.fd()).empty());

    // Entries that would break a line or name no group are left out, the others kept; an
    // access's group is never read back as a change.
    ASSERT_TRUE(ledger.write({{"a\tb", 1, "{}", {}},
                              {"g", 2, "line\nbreak", {}},
                              {"", 3, "{}", {}},
                              {"g", -1, "{}", {}},
                              {"g", 4, std::string(HeldLedger::maxNote + 1, 'x'), {}},
                              {"undo", 6, "{}", {}},
                              change("a\tb", "{}"),
                              change("a\nb", "{}"),
                              change("a", "line\nbreak"),
                              {"g", 5, "kept", {}}}));
    EXPECT_EQ(HeldLedger::read(ledger.fd()), (std::vector<Entry>{{"g", 5, "kept", {}}}));
}

TEST(HeldLedger, ALedgerCutShortOrNotOursGivesOnlyItsWholeLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Entry> read;
    };
    const std::string header = "quorrin-held 1\n";
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no header", "g\t1\tnote\n", {}},
        {"another header", "quorrin-held 2\ng\t1\tnote\n", {}},
        {"the last line cut", header + "g\t1\tone\ng\t2\ttw", {{"g", 1, "one", {}}}},
        {"bad numbers", header + "g\tx\tn\ng\t-3\tn\ng\t99999999999\tn\ng\t4x\tn\ng\t5\tfive\n", {{"g", 5, "five", {}}}},
        {"missing fields", header + "g\t1\n\t2\tn\ng\t3\t\n", {{"g", 3, "", {}}}},
        {"bytes that are no text", header + std::string("g\t6\t\xff\xfe\0x", 8) + "\n",
         {{"g", 6, std::string("\xff\xfe\0x", 4), {}}}},
        {"a change without its undo", header + "undo\t\tn\nundo\tu\n" + "undo\tu\tn\n", {change("u", "n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::memfd_create("test-ledger", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_EQ(HeldLedger::read(fd), c.read);
        ::close(fd);
    }
    // Not a file (a pipe): nothing, at once.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_TRUE(HeldLedger::read(pipe[0]).empty());
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_TRUE(HeldLedger::read(-1).empty());
}

}  // namespace
}  // namespace quorrin::es::kernel
