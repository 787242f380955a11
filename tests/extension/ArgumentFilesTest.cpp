// What a process's arguments reach, resolved as that process resolves them: the file itself
// whatever name leads to it, whether it was handed something to read instructions from, and
// "not known" where a link of /proc would lead into this program's own files, from this
// program's mount namespace or another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "extension/Service/Extension.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;

ESFileID idOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The working folder of this process, for a scope.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(ArgumentFiles, ReachTheFileWhateverNameLeadsToIt) {
    test::TempDir dir;
    const std::string secret = dir / "secret.txt";
    std::ofstream(secret) << "TOP-SECRET-42\n";
    // A user's file (the tests run as root in CI): a file of root's nobody else can write holds
    // no instructions of a run.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(secret.c_str(), 65534, 65534), 0);
    }
    fs::create_directories(dir / "proj/sub");
    fs::create_hard_link(secret, dir / "proj/hl");
    fs::create_symlink(secret, dir / "proj/sub/sl");
    fs::create_symlink("/proc/self/fd/0", dir / "proj/sub/pl");
    InFolder in(dir / "proj/sub");
    const ESFileID file = idOf(secret);
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_TRUE(self);

    const struct {
        std::vector<std::string> arguments;
        std::optional<ESFileID> reaches;  // among the files reached
        bool handed;
        bool known;
    } cases[] = {
        {{"ssh", "-F", "../hl", "host"}, file, true, true},
        {{"ssh", "-F./sl", "host"}, file, true, true},
        {{"ssh", "-oIdentityFile=../../secret.txt"}, file, true, true},
        {{"ssh", "-o", "IdentityFile ../../secret.txt"}, file, true, true},
        {{"ssh", "--config=" + secret}, file, true, true},
        {{"ssh", "-G", "quorrin.invalid"}, std::nullopt, false, true},
        {{"ssh", "."}, idOf("."), false, true},
        {{"ssh", "~"}, idOf(self->pw_dir), false, true},
        {{"ssh", "-F", "/dev/null"}, idOf("/dev/null"), false, true},
        {{"ssh", "-F", "/etc/passwd"}, idOf("/etc/passwd"), false, true},
        // Root's and read-only, yet its words are another process's (one not dumpable names
        // itself as it likes): no stored file of the system's.
        {{"ssh", "-F", "/proc/1/cmdline"}, idOf("/proc/1/cmdline"), true, true},
        {{"ssh", "-F/proc/1/environ"}, idOf("/proc/1/environ"), true, true},
        // Through /proc, a link leads into whichever process reads it.
        {{"ssh", "-F", "/dev/stdin"}, std::nullopt, false, false},
        {{"ssh", "-F", "pl"}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        const std::string name = c.arguments[1] + (c.arguments.size() > 2 ? " " + c.arguments[2] : "");
        const ESArgumentFiles reached = filesNamedBy(::getpid(), c.arguments);
        EXPECT_EQ(reached.known, c.known) << name;
        if (!c.known) continue;
        EXPECT_EQ(reached.handed, c.handed) << name;
        if (c.reaches) {
            EXPECT_NE(std::find(reached.files.begin(), reached.files.end(), *c.reaches), reached.files.end()) << name;
        } else {
            EXPECT_TRUE(reached.files.empty()) << name;
        }
    }
}

// Judged from another mount namespace (the root program's service has one of its own): a name
// leads where it leads for the process, ".." stays at its root as the process's own does, and
// a "~" is not known (the process's accounts may be other files there).
TEST(ArgumentFiles, FromAnotherMountNamespaceANameLeadsWhereItLeadsForTheProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    test::TempDir dir;
    const std::string secret = dir / "secret.txt";
    std::ofstream(secret) << "x";
    fs::create_directories(dir / "proj");
    fs::create_hard_link(secret, dir / "proj/hl");
    InFolder in(dir / "proj");
    const ESFileID file = idOf(secret);
    const std::vector<std::vector<std::string>> cases = {
        {"grep", "x", "hl"}, {"grep", "x", "/.." + (dir / "proj/hl")}, {"grep", "x", "~"}};
    int said[2];
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    const pid_t judged = ::getpid();
    const pid_t judge = ::fork();
    ASSERT_GE(judge, 0);
    if (judge == 0) {
        // r: the file reached, a: nothing reached, u: not known, s: no namespace here.
        std::string out;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            out = "s";
        } else {
            for (const auto& arguments : cases) {
                const ESArgumentFiles r = filesNamedBy(judged, arguments);
                out += !r.known ? 'u' : std::find(r.files.begin(), r.files.end(), file) != r.files.end() ? 'r' : 'a';
            }
        }
        [[maybe_unused]] auto n = ::write(said[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(said[1]);
    char buffer[16];
    std::string out;
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    ::waitpid(judge, nullptr, 0);
    if (out == "s") GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(out, "rru") << "a relative name, a name through /.., a ~";
}

TEST(ArgumentFiles, AnEndedProcessIsNotKnown) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(filesNamedBy(child, {"ssh", "-G", "host"}).known);
}

}  // namespace
}  // namespace quorrin
