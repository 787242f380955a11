// The root program's starter: which descriptor systemd passed is the kept group of
// executions, and the ignore marks it places for the program's start (taken away again by
// the program).
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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

// Every program started by a starter notes it in a folder only root writes; a note counts
// only while its files are root's own and unwritable by others, the starter still the file
// noted; a note whose starter is gone goes. Each noted starter passes a group for good.
TEST(ServiceStarter, NotedStartersPassEveryGroupAndNotesOfFilesGoneOrNotRootsAreLeftOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "the notes and the files they name are root's";
    char pattern[] = "/tmp/quorrin-starts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string registry = root + "/run/starters";
    const auto file = [&](const std::string& name, mode_t mode) {
        const std::string path = root + "/" + name;
        std::ofstream(path) << "#!/bin/true\n";
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string starter = file("starter", 0755), program = file("program", 0755);
    const std::string other = file("other-starter", 0755), writable = file("writable", 0757);
    ASSERT_TRUE(registerStart(starter, program, registry.c_str())) << std::strerror(errno);
    ASSERT_TRUE(registerStart(other, program, registry.c_str()));
    EXPECT_FALSE(registerStart(writable, program, registry.c_str())) << "a starter anyone may write";
    EXPECT_FALSE(registerStart(starter, root + "/missing", registry.c_str()));
    struct stat folder {};
    ASSERT_EQ(::stat(registry.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // Noted again: one note each.
    ASSERT_TRUE(registerStart(starter, program, registry.c_str()));
    EXPECT_EQ(registeredStarts(registry.c_str()).size(), 2u);

    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(group, 0);
    EXPECT_EQ(letStartersThrough(group, registry.c_str()), 2u);
    std::size_t ignored = 0;
    const std::string placed = marksOf(group);
    for (std::size_t at = 0; (at = placed.find("ignored_mask:", at)) != std::string::npos; ++at) ++ignored;
    EXPECT_EQ(ignored, 2u) << placed;
    ::close(group);

    // A starter gone takes its note with it; one made writable by others is left out.
    ::unlink(other.c_str());
    ::chmod(starter.c_str(), 0777);
    EXPECT_TRUE(registeredStarts(registry.c_str()).empty());
    ::chmod(starter.c_str(), 0755);
    const auto left = registeredStarts(registry.c_str());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].starter, starter);
    EXPECT_EQ(left[0].program, program);
    // A note's folder anyone may write says nothing.
    ::chmod(registry.c_str(), 0777);
    EXPECT_TRUE(registeredStarts(registry.c_str()).empty());
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quorrin::servicestart
