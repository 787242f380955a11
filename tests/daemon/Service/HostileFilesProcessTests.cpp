// The real daemon with hostile files in its support folder: a FIFO or a link to /dev/zero
// in place of the zones file and of the journal, at start and while it runs, and a zones
// file broken at start. It must keep watching, answer, and stop cleanly.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "DaemonProcessSupport.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {
namespace {

using test::DaemonProcessTest;
using test::Dict;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Intruder { fifo, zeroLink };

class HostileFilesTest : public DaemonProcessTest, public ::testing::WithParamInterface<Intruder> {
protected:
    std::string support() const { return home_ / ".config/quorrin"; }
    std::string zonesFile() const { return support() + "/sensitive-zones.json"; }
    // Puts a FIFO or a link to /dev/zero at `path`, in one rename (as a tool would).
    static void intrude(const std::string& path, Intruder kind) {
        const std::string tmp = path + ".intruder";
        if (kind == Intruder::fifo)
            ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", tmp);
        fs::rename(tmp, path);
    }
    std::string log() const { return test::readFile(sockets_ / "logs/QuorrinDaemon.log.jsonl"); }
    // The daemon's log holds a line with every one of `fields`.
    bool logged(const LogFields& fields) const {
        return test::waitUntil(
            [&] {
                std::istringstream lines(log());
                for (std::string line; std::getline(lines, line);)
                    if (auto entry = LogStore::parseLine(line); entry && entry->fields.holds(fields)) return true;
                return false;
            },
            15s, 50ms);
    }
    // A file written in the fixture's zone "Projets" reaches the snapshots.
    bool recordsAZoneChange(const std::string& name) {
        test::writeFile(home_ / ("Projets/app/" + name), "x");
        return test::waitUntil(
            [&] {
                auto s = snapshot();
                if (!s) return false;
                for (const auto& e : eventsOf(*s))
                    if (e.at("target").string()->find(name) != std::string::npos) return true;
                return false;
            },
            15s, 100ms);
    }
    void stopsCleanly(test::Program& daemon) {
        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.wait(), 0);
        EXPECT_TRUE(daemon.waitForLine("[lifecycle] SIGTERM reçu — arrêt propre du daemon.", 1s));
    }
};

TEST_P(HostileFilesTest, AtStartTheDaemonUsesTheLastGoodZonesAndAnswers) {
    // The list that loaded cleanly before, then intruders in both files' places.
    fs::copy_file(zonesFile(), support() + "/sensitive-zones.last-good.json");
    intrude(zonesFile(), GetParam());
    intrude(journal(), GetParam());
    auto daemon = startDaemon();
    ASSERT_TRUE(snapshot());
    EXPECT_TRUE(logged({{"event", "zones-kept"}, {"why", "unreadable-at-start"}, {"zones", "2"}, {"blocking", "0"}}))
        << log();
    // The journal's intruder is moved aside (never opened) and a journal started anew.
    EXPECT_TRUE(logged(logEvent("journal-set-aside"))) << log();
    EXPECT_TRUE(recordsAZoneChange("start.txt"));
    EXPECT_TRUE(call<bool>([](auto& proxy, auto reply) { proxy.clearHistoryWithReply(reply); }).value_or(false));
    stopsCleanly(*daemon);
}

TEST_P(HostileFilesTest, WhileRunningTheDaemonKeepsItsZonesAndAnswers) {
    auto daemon = startDaemon();
    ASSERT_TRUE(snapshot());
    intrude(zonesFile(), GetParam());
    EXPECT_TRUE(logged({{"event", "zones-kept"}, {"why", "unreadable"}, {"zones", "2"}})) << log();
    intrude(journal(), GetParam());
    EXPECT_TRUE(recordsAZoneChange("running.txt"));
    ASSERT_TRUE(snapshot());
    EXPECT_TRUE(call<bool>([](auto& proxy, auto reply) { proxy.clearHistoryWithReply(reply); }).value_or(false));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(journal())));
    EXPECT_TRUE(recordsAZoneChange("after.txt"));
    EXPECT_EQ(test::lineCount(journal()), 1u);
    stopsCleanly(*daemon);
}

INSTANTIATE_TEST_SUITE_P(Intruders, HostileFilesTest, ::testing::Values(Intruder::fifo, Intruder::zeroLink),
                         [](const auto& info) { return info.param == Intruder::fifo ? "Fifo" : "DevZeroLink"; });

TEST_F(DaemonProcessTest, AZonesFileBrokenAtStartKeepsTheLastGoodBlockingZones) {
    const std::string support = home_ / ".config/quorrin";
    test::writeFile(support + "/sensitive-zones.json",
                    R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"},
                        {"path": "~/Projets", "label": "Projets", "categoryRaw": "Code", "monitoringRaw": "Observer"}])");
    {
        auto daemon = startDaemon();
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(support + "/sensitive-zones.last-good.json"); }, 10s));
        daemon->signal(SIGTERM);
        ASSERT_EQ(daemon->wait(), 0);
    }
    test::writeFile(support + "/sensitive-zones.json", "[{\"path\": ");
    auto daemon = startDaemon();
    ASSERT_TRUE(snapshot());
    const std::string logFile = sockets_ / "logs/QuorrinDaemon.log.jsonl";
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return test::readFile(logFile).find("dernière liste valide utilisée (2 zone(s), dont 1 bloquée(s))") !=
                   std::string::npos;
        },
        10s, 50ms));
    // Still watched: a change in the blocking zone is recorded as critical.
    test::writeFile(home_ / "Secrets/new.key", "x");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto s = snapshot();
            if (!s) return false;
            for (const auto& e : eventsOf(*s))
                if (e.at("target").string()->find("new.key") != std::string::npos)
                    return *e.at("severityRaw").string() == "critical";
            return false;
        },
        15s, 100ms));
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

}  // namespace
}  // namespace quorrin
