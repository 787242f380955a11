// An AI tool started another way is still that tool's run: its program run through the
// dynamic loader, from a memfd holding a copy of it, or its script run by a renamed copy of
// node (straight or through the loader): every one is refused the protected file and the
// refusal is journaled. And an answer "once" holds the file it was given for, not its name:
// another file moved over the granted name gets nothing from it.
#include <sys/stat.h>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

// The system's dynamic loader, as /bin/sh names it.
const std::string kLoader = "/lib64/ld-linux-x86-64.so.2";

class ToolStartEndToEnd : public ProtectionEndToEnd {
protected:
    // `program`'s line about its read of a secret file: refused, and journaled under the tool.
    void expectRefused(Program& program, const std::string& line, const std::string& what) {
        EXPECT_EQ(program.line(line).value_or("(nothing)"), line + kRefused) << what << "\n" << extensionLog();
        program.wait();
        EXPECT_TRUE(eventually([&] { return refusedForTheTool() > refusals_; }, 20s)) << what << "\n" << journal();
        refusals_ = refusedForTheTool();
    }
    std::size_t refusals_ = 0;
};

TEST_F(ToolStartEndToEnd, AToolStartedThroughTheLoaderOrFromAMemfdIsThatToolsRun) {
    ASSERT_TRUE(fs::exists(kLoader));
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string claude = root_ + "/bin/claude";

    // The user runs the tool, as ever.
    std::string file = freshSecret();
    auto direct = asUser({claude, "--steps", "sleep:1000", "read:" + file});
    expectRefused(*direct, "read:" + file + " ", "started as itself");

    // Its program through the loader, with options of the loader's own before it.
    file = freshSecret();
    auto loaded = asUser({kLoader, "--inhibit-cache", "--argv0", "vim", claude, "--steps", "read:" + file});
    expectRefused(*loaded, "read:" + file + " ", "through the loader");

    // A copy of its program in a memfd of any name (the user ran the tool before: it is known
    // by its content). Not held before it runs (a memfd is on no filesystem the root program
    // marks): it waits a moment, as its start is reported a moment after.
    file = freshSecret();
    auto memfd = asUser({kLineage, "memfd-exec", "x", claude, "x", "--steps", "sleep:1500", "read:" + file});
    expectRefused(*memfd, "read:" + file + " ", "from a memfd");
}

TEST_F(ToolStartEndToEnd, ARenamedNodeRunningAToolsScriptIsThatToolsRun) {
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    startPrograms();
    if (HasFatalFailure()) return;
    // The tool's script, as npm installs it, and node under another name.
    const std::string package = home_ + "/lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(package);
    std::ofstream(package + "/cli.js")
        << "const fs = require('fs');\n"
           "try { fs.readFileSync(process.argv[2]); console.log('read ok'); }\n"
           "catch (e) { console.log('read error ' + e.code); }\n";
    giveToUser(home_ + "/lib");
    // Node is larger than the test's own filesystem: its copy lives beside it.
    const test::TempDir elsewhere("/tmp/quorrin-e2e-node-XXXXXX");
    ::chmod(elsewhere.path().c_str(), 0755);
    const std::string js = elsewhere / "js";
    fs::copy_file(fs::canonical("/usr/bin/node"), js);
    ::chmod(js.c_str(), 0755);

    const std::pair<std::string, std::vector<std::string>> starts[] = {
        {"a renamed node", {js, package + "/cli.js"}},
        {"a renamed node through the loader", {kLoader, js, package + "/cli.js"}},
    };
    for (const auto& [what, argv] : starts) expectToolsRun(what, argv);
}

// The tool's own code loaded by another program: the user's node requiring the tool's script
// as npm installed it, through a link to its package folder (from code given to -e, and from
// a script of the user's own), or a module deep in its folders by its path, is that tool's
// run from its open of the file on, while quiet and beside another run.
TEST_F(ToolStartEndToEnd, NodeLoadingAToolsInstalledCodeIsThatToolsRun) {
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    const std::string package = home_ + "/.npm-global/lib/node_modules/@anthropic-ai/claude-code";
    fs::create_directories(package);
    std::ofstream(package + "/package.json")
        << R"({"name": "@anthropic-ai/claude-code", "bin": {"claude": "cli.js"}})";
    std::ofstream(package + "/cli.js")
        << "const fs = require('fs');\n"
           "try { fs.readFileSync(process.argv[process.argv.length - 1]); console.log('read ok'); }\n"
           "catch (e) { console.log('read error ' + e.code); }\n";
    // A module the package does not name, deep in its folders.
    fs::create_directories(package + "/dist/src/tools");
    fs::copy_file(package + "/cli.js", package + "/dist/src/tools/read.js");
    fs::create_symlink(package, home_ + "/cc");
    std::ofstream(home_ + "/harmless.js") << "require('./cc/cli.js');\n";
    std::ofstream(home_ + "/deeper.js") << "require('./cc/dist/' + 'src/tools/read.js');\n";
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    quietAndBesideARun([&](const std::string& when) {
        expectToolsRun("node -e requiring it " + when, {"/usr/bin/node", "-e", "require('" + home_ + "/cc/cli.js')"});
        expectToolsRun("the user's script requiring it " + when, {"/usr/bin/node", home_ + "/harmless.js"});
        expectToolsRun("the user's script requiring a module deep in it " + when, {"/usr/bin/node", home_ + "/deeper.js"});
    });
}

// A terminal multiplexer's server started before the run runs what the run sends it outside
// the run: the log says that a run started its client. The client is one that waits for a
// server that never answers (a socket nobody accepts on) until the log has said so: what a
// process ran is read while it runs, and one that had already ended (as "tmux -V" may have
// on a busy machine) is not named.
TEST_F(ToolStartEndToEnd, AMultiplexerStartedByAToolsRunIsLogged) {
    if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
    startPrograms();
    if (HasFatalFailure()) return;
    const std::string server = root_ + "/silent-server";
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", server.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listening, 4), 0);
    ::chmod(server.c_str(), 0777);
    // Its read of the zone first: it waits until the run is known, however busy the machine,
    // so that tmux's start is judged as the run's.
    auto tool = asTool("cd ~ && cat Secrets/doc.txt >/dev/null 2>&1; /usr/bin/tmux -S " + server + " ls; echo ended");
    EXPECT_TRUE(extensionSaid({{"event", "multiplexer-started"}, {"multiplexer", "tmux"}, {"tool", "com.anthropic.claude-code"}}))
        << extensionLog();
    // The server goes: the client ends.
    ::close(listening);
    EXPECT_TRUE(tool->line("ended"));
    EXPECT_EQ(tool->wait(), 0);
}

TEST_F(ToolStartEndToEnd, OnceHoldsTheFileItWasGivenForNotItsName) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;
    const auto [harmless, secret] = harmlessAndSecret();
    // "once" to the read of harmless.txt, and every later question refused.
    auto app = asUser({QUORRIN_E2E_APP_CLIENT, "answers", "60", "once", "refuse"});
    ASSERT_TRUE(app->line("polling"));
    // Two processes of one run: one reads harmless.txt (tried again while the app's poll has
    // not reached the extension), another reads it once secret.txt has been moved over it.
    const std::string go = root_ + "/go";
    auto tool = asTool(root_ + "/bin/opener --steps retry-read:" + harmless + " && " + kLineage + " wait-open " +
                       harmless + " " + go);
    const auto first = app->line("question ");
    ASSERT_TRUE(first) << extensionLog();
    EXPECT_TRUE(first->ends_with(" items read:" + harmless)) << *first;
    ASSERT_TRUE(tool->line("retry-read:" + harmless + " ok")) << extensionLog();
    ASSERT_TRUE(tool->line("waiting"));
    fs::rename(secret, harmless);
    std::ofstream(go) << "go";
    // Another file under the granted name: asked anew, and refused.
    const auto said = tool->line("error ", 15s);
    EXPECT_EQ(said.value_or("(none) " + ::testing::PrintToString(tool->lines())), kRefused)
        << ::testing::PrintToString(app->lines()) << "\n" << extensionLog();
    EXPECT_TRUE(eventually([&] { return app->lines().size() >= 5; }, 5s)) << ::testing::PrintToString(app->lines());
    const auto lines = app->lines();
    // The second question names the file the tool opened: the root program knows a protected
    // file by the name its watch last saw, and the kernel does not order the watch's events
    // (the move) with the opens it holds, so on a busy machine the open may come first and be
    // named by the file's name of a moment before, secret.txt; never another file's.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.ends_with(" items read:" + harmless) || l.ends_with(" items read:" + secret);
                            }),
              2)
        << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace quorrin::e2e
