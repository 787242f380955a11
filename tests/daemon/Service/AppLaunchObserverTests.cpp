#include <gtest/gtest.h>

#include "daemon/Service/AppLaunchObserver.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "platform/process/ProcessTable.hpp"
#include "DaemonTestSupport.hpp"

namespace quorrin {
namespace {

const std::string kApps = std::string(QUORRIN_FIXTURES) + "/daemon/apps";

TEST(AppLaunchObserver, CataloguedAppsGiveOneRecordPerLaunchAndTermination) {
    auto table = std::make_shared<ProcessTable>();
    auto loop = std::make_shared<ManualScheduler>();
    std::vector<ActivityEventRecord> added;
    test::LogCapture logs;
    AppLaunchObserver observer({.processes = table,
                                .queue = loop,
                                .clock = loop->clock(),
                                .add = [&](const ActivityEventRecord& r) { added.push_back(r); },
                                .pollInterval = Seconds(1)});
    EXPECT_TRUE(logs.contains("[activity.app-launch] observer prêt (didLaunch + didTerminate)"));

    table->add(40, 1, kApps + "/Claude.app/Contents/MacOS/Claude", {}, ::getuid(), 7);
    table->add(41, 1, kApps + "/NoId.app/Contents/MacOS/NoId", {}, ::getuid(), 8);  // no identifier
    loop->advance(Seconds(1));
    table->remove(40);
    loop->advance(Seconds(1));

    ASSERT_EQ(added.size(), 2u);
    const auto& launch = added[0];
    EXPECT_EQ(launch.appName, "Claude");
    EXPECT_EQ(launch.target, "Claude");
    EXPECT_EQ(launch.bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(launch.kindRaw, "Exécution process");
    EXPECT_EQ(launch.severityRaw, "info");
    EXPECT_EQ(launch.details, "Lancement de Claude");
    EXPECT_EQ(launch.timestamp, loop->wallNow() - 1);
    EXPECT_EQ(added[1].details, "Arrêt de Claude");

    // Exact identifiers only.
    applaunch::RunningApplication other{1, "COM.ANTHROPIC.CLAUDEFORDESKTOP", "/x.app", "/x.app/Contents/MacOS/x", "x"};
    observer.handle(other, true);
    EXPECT_EQ(added.size(), 2u);
}

}  // namespace
}  // namespace quorrin
