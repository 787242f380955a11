// A tool's installed code run by another program: an interpreter outside every run that opens
// one of the tool's entry files becomes that tool's run before its open goes on; a process of
// another run stays that run's, and a program that only reads code (an editor) stays the user's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

namespace fs = std::filesystem;
using namespace runNames;

TEST(ExtensionToolCode, AnInterpreterOpeningAToolsInstalledCodeBecomesThatToolsRun) {
    Harness h([](es::InMemoryBackend& b) { b.enableQuiet(); });
    ASSERT_TRUE(h.start());
    TempFolder dir;
    const std::string package = dir.path() + "/lib/node_modules/@anthropic-ai/claude-code";
    dir.write("lib/node_modules/@anthropic-ai/claude-code/package.json", R"({"bin": {"claude": "cli.js"}})");
    const std::string cli = fs::canonical(dir.write("lib/node_modules/@anthropic-ai/claude-code/cli.js", "1;")).string();
    // A run's script in that folder says where the tool's code lies.
    h.exec(30, 501, "/usr/bin/node", {"node", package + "/cli.js"});
    holdToolCode(*h.ext);
    const auto held = h.backend->client(authClient).toolCode;
    EXPECT_NE(std::find(held.begin(), held.end(), cli), held.end()) << ::testing::PrintToString(held);

    const int code = ::open(cli.c_str(), O_RDONLY | O_CLOEXEC);
    const int manifest = ::open((package + "/package.json").c_str(), O_RDONLY | O_CLOEXEC);
    h.processes->add(40, 1, "/usr/bin/node", {"node", "-e", "require('./cc/cli.js')"}, 501, 7);
    h.processes->add(41, 1, vim, {"vim", cli}, 501, 7);
    h.exec(43, 501, codex, {"codex"});
    h.exec(42, 501, "/usr/bin/node", {"node", "x.js"}, 43);
    const struct {
        const char* what;
        pid_t pid;
        int file;
        bool started;
        std::optional<std::string> tool;
    } opens[] = {
        {"another of its files", 40, manifest, false, std::nullopt},
        {"an editor", 41, code, false, std::nullopt},
        {"node in another tool's run", 42, code, false, "com.openai.codex"},
        {"node outside every run", 40, code, true, claudeTool},
    };
    for (const auto& o : opens) {
        EXPECT_EQ(h.backend->openToolCode(o.pid, o.file), o.started) << o.what;
        EXPECT_EQ(h.ext->tools.tool(ESProcessKey{o.pid, o.pid == 40 || o.pid == 41 ? 7u : 1u}), o.tool) << o.what;
    }
    // A run of its own, said and stored as the tool's start.
    EXPECT_EQ(h.ext->tools.session(ESProcessKey{40, 7}), (ESProcessKey{40, 7}));
    h.scheduler->runPending();
    EXPECT_EQ(h.logs.withFields({{"event", "tool-code-opened"}, {"tool", "com.anthropic.claude-code"}, {"pid", "40"}}), 1u);
    ::close(code);
    ::close(manifest);
}

}  // namespace
}  // namespace quorrin::test
