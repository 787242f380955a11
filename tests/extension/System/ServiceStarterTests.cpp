// The root program's starter: which descriptor systemd passed is the kept group of
// executions, and the ignore marks it places for the program's start (taken away again by
// the program).
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "extension/System/ElfFile.hpp"
#include "extension/System/ServiceStarter.hpp"

namespace quorrin::servicestart {
namespace {

TEST(ServiceStarter, TheKeptGroupOfExecutionsIsFoundAmongThePassedDescriptorsOfThisProcessOnly) {
    struct Row {
        const char* pid;
        const char* count;
        const char* names;
        int found;
    } rows[] = {
        {"42", "3", "fanotify-opens-1-2:fanotify-content-1-2:fanotify-exec-1-2", 5},
        {"42", "1", "fanotify-exec-7-8", 3},
        {"42", "2", "fanotify-opens-1-2:fanotify-content-1-2", -1},
        // Passed to another process (the variables inherited), or counted short of the name.
        {"41", "1", "fanotify-exec-7-8", -1},
        {"42", "1", "fanotify-opens-1-2:fanotify-exec-1-2", -1},
        {"42", "x", "fanotify-exec-7-8", -1},
        {"42", "0", "", -1},
        {nullptr, "1", "fanotify-exec-7-8", -1},
        {"42", "1", nullptr, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.names ? row.names : "(none)");
        EXPECT_EQ(keptExecutions(row.pid, row.count, row.names, 42), row.found);
    }
}

// The marks of a fanotify group as its fdinfo lists them: "ino:… mask:… ignored_mask:…".
std::string marksOf(int group) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(group));
    std::string all, line;
    while (std::getline(in, line))
        if (line.starts_with("fanotify ino:")) all += line + "\n";
    return all;
}

TEST(ServiceStarter, TheProgramAndItsLoaderPassUntilTheProgramHoldsThemAgain) {
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (group < 0) GTEST_SKIP() << "no fanotify here (needs root)";
    // This test program stands for the root program: its loader is marked with it.
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(self, 0);
    const bool loader = elf::interpreterOf(self).has_value();
    ::close(self);
    ASSERT_TRUE(letThrough(group, "/proc/self/exe"));
    const std::string placed = marksOf(group);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = placed.find("ignored_mask:", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, loader ? 2u : 1u) << placed;
    holdAgain(group);
    EXPECT_EQ(marksOf(group), "");
    // A program that cannot be read is refused, and says so.
    errno = 0;
    EXPECT_FALSE(letThrough(group, "/nonexistent/program"));
    EXPECT_EQ(errno, ENOENT);
    ::close(group);
}

}  // namespace
}  // namespace quorrin::servicestart
