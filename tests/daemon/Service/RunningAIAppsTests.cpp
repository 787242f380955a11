#include <gtest/gtest.h>

#include "daemon/Service/RunningAIApps.hpp"
#include "platform/process/ProcessTable.hpp"

namespace quorrin {
namespace {

// A catalogued program, an interpreter running a tool's package, helpers of the same app
// and other users' processes: one entry per app of this user, its first process's program.
TEST(RunningAIApps, CatalogueAppsOfTheUserByTheirPrograms) {
    ProcessTable table;
    const uid_t me = 1000;
    table.add(10, 1, "/usr/share/code/code", {"/usr/share/code/code"}, me);
    table.add(11, 10, "/usr/share/code/code", {"/usr/share/code/code", "--type=renderer"}, me);
    table.add(20, 1, "/usr/bin/node", {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"}, me);
    table.add(30, 1, "/usr/bin/node", {"node", "/srv/app/server.js"}, me);
    table.add(40, 1, "/usr/local/bin/ollama", {"ollama", "serve"}, 0);  // another user's
    table.add(50, 1, std::nullopt, {}, me);                              // gone or unreadable
    table.add(60, 1, "/home/me/.local/share/claude/versions/1.0.88", {"claude"}, me);
    EXPECT_EQ(RunningAIApps::of(table, me),
              (std::map<std::string, std::string>{{"com.microsoft.VSCode", "/usr/share/code/code"},
                                                  {"com.anthropic.claude-code", "/usr/bin/node"}}));
}

}  // namespace
}  // namespace quorrin
