// The real QuorrinDaemon of the build's Quorrin.app, run against a fixture home and a
// private socket folder, called by this test program (which its test bundle records as the
// app) over the real socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/daemon/Service/RecordWords.hpp"
#include "Shared/Core/DaemonIdentity.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "daemon/Service/DaemonStartup.hpp"
#include "platform/core/LogStore.hpp"
#include "DaemonProcessSupport.hpp"

namespace quorrin {
namespace {

namespace fs = std::filesystem;
using Dict = PlistValue::Dictionary;
using namespace std::chrono_literals;

using test::DaemonProcessTest;
using test::Program;
const std::string kDaemon = test::kDaemon;

TEST_F(DaemonProcessTest, AnswersTheRecordedAppAndRefusesAStranger) {
    // The fixture's files where the programs kept them before: the daemon moves them first.
    const std::string old = home_ / "Library/Application Support/Quorrin";
    fs::create_directories(old);
    fs::create_directories(home_ / "Library/Application Support/Other");
    fs::rename(home_ / ".config/quorrin/sensitive-zones.json", old + "/sensitive-zones.json");
    fs::rename(home_ / ".local/share/quorrin/events.jsonl", old + "/events.jsonl");
    auto daemon = startDaemon();
    auto p = ping();
    ASSERT_TRUE(p);
    auto version = DaemonIdentity::bundleVersion(kDaemon);
    ASSERT_TRUE(version);
    EXPECT_EQ(p->at("version"), PlistValue(version->first));
    EXPECT_EQ(p->at("build"), PlistValue(version->second));
    EXPECT_EQ(p->at("executablePath"), PlistValue(fs::canonical(kDaemon).string()));
    EXPECT_EQ(p->at("pid").int64(), daemon->pid());
    EXPECT_EQ(p->at("caps"), PlistValue(PlistValue::Array{"clearHistory", "protectionStatus"}));
    EXPECT_EQ(p->at("esLinked"), PlistValue(false));
    EXPECT_EQ(p->at("fdaStatus"), PlistValue("undetermined"));
    EXPECT_FALSE(p->count("protApplied"));
    EXPECT_TRUE(p->at("uptimeSeconds").int64() >= 0);
    // Moved at start, the journal apart from the settings; another program's folder there stays.
    EXPECT_FALSE(fs::exists(home_ / "Library/Application Support/Quorrin"));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".config/quorrin/sensitive-zones.json"));
    EXPECT_TRUE(fs::is_regular_file(home_ / ".local/share/quorrin/events.jsonl"));
    EXPECT_TRUE(fs::exists(home_ / "Library/Application Support/Other"));

    // The inventory of the fixture home, the scan states and the journal's event.
    auto s = snapshot();
    ASSERT_TRUE(s);
    // The fixture's one app; other tests running meanwhile may add a catalogued program seen
    // running on this machine, which is not the fixture's to tell.
    const Dict* found = nullptr;
    std::string names;
    for (const auto& app : *s->at("aiApps").array()) {
        const auto* id = app.dictionary()->at("bundleIdentifier").string();
        if (id) names += *id + " ";
        if (id && *id == "com.anthropic.claudefordesktop") found = app.dictionary();
    }
    ASSERT_TRUE(found) << names;
    const Dict& claude = *found;
    // The fixture home is a Linux desktop user's: the app is its desktop entry.
    EXPECT_EQ(claude.at("detectedAtPath"), PlistValue(home_ / ".local/share/applications/claude-desktop.desktop"));
    const Dict& github = *claude.at("mcpServers").array()->at(0).dictionary();
    EXPECT_EQ(github.at("name"), PlistValue("github"));
    EXPECT_EQ(github.at("env"), PlistValue(Dict{{"GITHUB_PERSONAL_ACCESS_TOKEN", "***"}}));
    EXPECT_TRUE(s->at("scanStates").isDictionary());
    auto events = eventsOf(*s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(test::words(events[0]), "Lancement de Claude");
    EXPECT_EQ(s->at("isPlaceholder"), PlistValue(false));

    auto r = call<Dict>([](auto& proxy, auto reply) { proxy.rescanWithReply(reply); });
    ASSERT_TRUE(r);
    // The fixture's app, and any catalogued program another test runs meanwhile.
    EXPECT_GE(r->at("aiAppsCount").int64(), 1);

    auto cleared = call<bool>([](auto& proxy, auto reply) { proxy.clearHistoryWithReply(reply); });
    EXPECT_EQ(cleared, true);
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(fs::file_size(journal()), 0u);
    EXPECT_TRUE(eventsOf(*snapshot()).empty());

    // A client that no bundle records is refused.
    Program stray(QUORRIN_DAEMON_TEST_CLIENT, {{"QUORRIN_XPC_USER_DIR", sockets_ / "u"}});
    EXPECT_EQ(stray.wait(), 0);
    ASSERT_EQ(stray.lines().size(), 1u);
    EXPECT_EQ(stray.lines()[0].rfind("error ", 0), 0u) << stray.lines()[0];

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
    EXPECT_TRUE(daemon->waitForLine("[lifecycle] SIGTERM reçu — arrêt propre du daemon.", 1s));
}

TEST_F(DaemonProcessTest, AClientLaunchedByAnAIToolCannotAnswerNorClearTheHistory) {
    auto daemon = startDaemon();
    // "claude" (a copy of the client program, recognised as an AI tool by its name) runs the
    // app's recorded client program as its child.
    test::TempDir bin;
    const std::string claude = bin / "claude";
    fs::copy_file(QUORRIN_DAEMON_TEST_CLIENT, claude);
    const std::vector<std::pair<std::string, std::string>> env = {{"QUORRIN_XPC_USER_DIR", sockets_ / "u"}};
    auto run = [&](std::vector<std::string> argv) {
        Program p(std::move(argv), env);
        EXPECT_EQ(p.wait(), 0);
        auto lines = p.lines();
        return lines.empty() ? std::string() : lines.front();
    };
    const auto journalSize = fs::file_size(journal());
    ASSERT_GT(journalSize, 0u);
    EXPECT_EQ(run({claude, "spawn", QUORRIN_DAEMON_TEST_APP, "clearHistory"}), "reply false");
    EXPECT_EQ(run({claude, "spawn", QUORRIN_DAEMON_TEST_APP, "answer", "1", "hour"}), "reply false");
    EXPECT_EQ(fs::file_size(journal()), journalSize);
    std::vector<LogFields> refused;
    for (const auto& f : fs::directory_iterator(sockets_ / "logs"))
        for (const auto& entry : LogStore::read(f.path(), 0, 1e12))
            if (entry.fields.holds(logEvent("client-refused"))) refused.push_back(entry.fields);
    for (const char* call : {"clearHistory", "answerProtectionQuestion"})
        EXPECT_TRUE(std::ranges::any_of(refused,
                                        [&](const LogFields& f) {
                                            return f.holds({{"call", call}, {"tool", "com.anthropic.claude-code"}});
                                        }))
            << call;

    // The same program, not launched by an AI tool, may.
    EXPECT_EQ(run({QUORRIN_DAEMON_TEST_APP, "clearHistory"}), "reply true");
    EXPECT_EQ(fs::file_size(journal()), 0u);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
}

TEST_F(DaemonProcessTest, ZoneChangesBecomeBurstLimitedRecordsInSnapshotsAndTheJournal) {
    auto daemon = startDaemon();
    ASSERT_TRUE(snapshot());  // the watcher runs by now
    for (int i = 0; i < 12; ++i) test::writeFile(home_ / ("Projets/app/f" + std::to_string(i) + ".txt"), "x");
    auto zoneRecords = [&](const std::optional<Dict>& s) {
        std::vector<Dict> out;
        if (!s) return out;
        for (const auto& e : eventsOf(*s))
            if (e.at("target").string()->rfind("~/Projets", 0) == 0) out.push_back(e);
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return zoneRecords(snapshot()).size() >= 5; }, 15s, 100ms));
    auto first = zoneRecords(snapshot());
    EXPECT_EQ(first.size(), 5u);
    for (const auto& e : first) {
        EXPECT_EQ(e.at("kindRaw"), PlistValue("Écriture fichier"));
        EXPECT_EQ(e.at("severityRaw"), PlistValue("info"));
        EXPECT_EQ(e.at("appName"), PlistValue("Système"));
        EXPECT_EQ(e.at("origin"), PlistValue("unknown"));
    }
    // The rest, grouped, once the 30-second window has closed (flushed every 5 s).
    ASSERT_TRUE(test::waitUntil([&] { return zoneRecords(snapshot()).size() == 6; }, 60s, 500ms));
    auto all = zoneRecords(snapshot());
    std::size_t grouped = 0;
    for (const auto& e : all) {
        if (test::words(e) == "7 autres changements regroupés dans Projets") {
            ++grouped;
            EXPECT_EQ(e.at("target"), PlistValue("~/Projets/app"));
        }
    }
    EXPECT_EQ(grouped, 1u);
    // Appended to the journal: the fixture's line and the six records.
    EXPECT_EQ(test::lineCount(journal()), 7u);
    daemon->signal(SIGINT);
    EXPECT_EQ(daemon->wait(), 0);
    EXPECT_TRUE(daemon->waitForLine("[lifecycle] SIGINT reçu (Ctrl-C) — arrêt propre du daemon.", 1s));
}

TEST_F(DaemonProcessTest, ALinkedConfigFolderIsUsedAtItsRealPathAndAForeignLinkStopsTheDaemon) {
    // ~/.config kept with the user's dotfiles (a link of this process's user), and the zones
    // still where the programs kept them before: moved through the link, to its real place.
    const fs::path real = home_ / "dotfiles/config";
    fs::create_directories(real.parent_path());
    fs::rename(home_ / ".config", real);
    fs::create_symlink("dotfiles/config", home_ / ".config");
    const fs::path old = home_ / "Library/Application Support/Quorrin";
    fs::create_directories(old);
    fs::rename(real / "quorrin/sensitive-zones.json", old / "sensitive-zones.json");
    {
        auto daemon = startDaemon();
        ASSERT_TRUE(ping());
        EXPECT_TRUE(fs::is_regular_file(real / "quorrin/sensitive-zones.json"));
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::is_symlink(home_ / ".config"));
        daemon->signal(SIGTERM);
        EXPECT_EQ(daemon->wait(), 0);
    }

    // A link of another user's: the daemon says so and stops, nothing written through it.
    if (::geteuid() != 0) GTEST_SKIP() << "the link is given to another user: needs root";
    fs::remove(home_ / ".config");
    test::TempDir theirs;
    fs::create_symlink(theirs.path(), home_ / ".config");
    ASSERT_EQ(::lchown((home_ / ".config").c_str(), 4343, 4343), 0);
    Program refused(kDaemon, {{"HOME", home_.path()},
                              {"QUORRIN_XPC_USER_DIR", sockets_ / "u"},
                              {"QUORRIN_XPC_PRIVILEGED_DIR", sockets_ / "p"},
                              {"QUORRIN_LOG_DIR", sockets_ / "logs"}});
    EXPECT_EQ(refused.wait(), DaemonStartup::placesRefusedExitStatus);
    EXPECT_TRUE(fs::is_empty(theirs.path()));
}

TEST_F(DaemonProcessTest, AReplacedExecutableIsFollowedByTheNewOneInTheSameProcess) {
    // A copy in a bundle of its own, so the build's daemon is left alone.
    fs::path bundle = home_ / "Copy.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(fs::path(kDaemon).parent_path().parent_path() / "Info.plist", bundle / "Contents/Info.plist");
    std::string program = (bundle / "Contents/MacOS/QuorrinDaemon").string();
    fs::copy_file(kDaemon, program);
    auto daemon = startDaemon(program, {{DaemonStartup::replacementCheckVariable, "0.2"}});
    const std::string started = "[lifecycle] Daemon démarré · PID " + std::to_string(daemon->pid());
    ASSERT_TRUE(daemon->waitForLine(started));

    // Replaced the way a package upgrade does it: a new file renamed over the old one.
    fs::copy_file(kDaemon, program + ".dpkg-new");
    fs::rename(program + ".dpkg-new", program);
    ASSERT_TRUE(daemon->waitForLine(DaemonStartup::replacedLine(), 5s));
    // The new program in the same process, with its own start: the service manager and the
    // app see no end, and the service answers again.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto lines = daemon->lines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                       return l.find(started) != std::string::npos;
                   }) == 2;
        },
        10s, 50ms));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto lines = daemon->lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                       return l.find("[lifecycle] Entrée dans la boucle d'exécution.") != std::string::npos;
                   }) == 2;
        },
        10s, 50ms));
    // Its service listens again at the name the old program served (the copy's bundle
    // records no app, so nothing would be answered: a connection is enough).
    bool listening = false;
    for (const auto& entry : fs::directory_iterator(sockets_ / "u")) {
        if (!entry.is_socket()) continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, entry.path().c_str(), sizeof address.sun_path - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening = listening || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
    }
    EXPECT_TRUE(listening);
    // Still ended by a signal the usual way.
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(), 0);
    EXPECT_TRUE(daemon->waitForLine("[lifecycle] SIGTERM reçu — arrêt propre du daemon.", 1s));
}

}  // namespace
}  // namespace quorrin
