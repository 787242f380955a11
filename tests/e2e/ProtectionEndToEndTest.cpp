// Protection mode on this machine, end to end, with the real programs of the build's
// Quorrin.app: the extension runs as root on the Linux event source, a test user's daemon
// runs with a home (on a tmpfs of the test's own) that holds a zone at "Bloquer" and
// "protection.json" with Protection on. As that user, a program recognised as an AI tool
// ("claude", a copy of a harmless opener) is refused the zone's files and the daemon
// journals it; an ordinary program is not; in Ask mode the open is held while the app (a
// test client) is asked; killing the extension lets a held open through.
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

TEST_F(ProtectionEndToEnd, AnAIToolIsRefusedTheZoneAndTheDaemonJournalsIt) {
    startPrograms();
    if (HasFatalFailure()) return;

    auto ai = openAsUser("claude", secret_);
    ASSERT_EQ(ai->wait(), 1);
    EXPECT_EQ(ai->line("error ", 1s), "error " + std::to_string(EPERM) + " " + std::strerror(EPERM));
    EXPECT_TRUE(extensionSaid({{"event", "answer"},
                               {"verdict", "refused"},
                               {"reason", "tool-process"},
                               {"operation", "read"},
                               {"tool", "com.anthropic.claude-code"},
                               {"user", std::to_string(uid_)}}))
        << extensionLog();
    EXPECT_TRUE(eventually([&] { return blockedRecords() >= 1; }, 30s)) << journal();

    // An ordinary program opens the same file; the AI tool opens files outside the zone.
    auto ordinary = openAsUser("opener", secret_);
    EXPECT_EQ(ordinary->wait(), 0);
    EXPECT_TRUE(ordinary->line("ok", 1s));
    auto elsewhere = openAsUser("claude", support_ + "/sensitive-zones.json");
    EXPECT_EQ(elsewhere->wait(), 0);
}

TEST_F(ProtectionEndToEnd, InAskModeTheOpenWaitsForTheAppsAnswer) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    {
        // Answered "once": the held open goes through.
        auto asked = askWhileOpening({"once"});
        ASSERT_FALSE(asked.question.empty());
        EXPECT_NE(asked.question.find(" com.anthropic.claude-code " + secret_), std::string::npos) << asked.question;
        EXPECT_TRUE(asked.app->line("answered true"));
        EXPECT_EQ(asked.open->wait(), 0);
        EXPECT_TRUE(asked.open->line("ok", 1s));
    }
    {
        // Not answered: refused when the question closes (1.5 s before the answer time).
        const auto start = Clock::now();
        auto asked = askWhileOpening({});
        ASSERT_FALSE(asked.question.empty());
        EXPECT_EQ(asked.open->wait(std::chrono::seconds(kAnswerTime + 5)), 1);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kAnswerTime * 1000 - 2500));
        EXPECT_TRUE(extensionSaid({{"event", "questions-unanswered"}})) << extensionLog();
        EXPECT_TRUE(extensionSaid({{"event", "answer"}, {"verdict", "refused"}, {"reason", "no-answer-in-time"}}))
            << extensionLog();
    }
    {
        // The extension killed while an open is held: the kernel lets it through at once
        // (through, not refused as the question's end would: on a busy machine "at once" may
        // take a few seconds, the question's end never gives 0).
        auto asked = askWhileOpening({});
        ASSERT_FALSE(asked.question.empty());
        EXPECT_FALSE(asked.open->wait(200ms)) << "held while the question is open";
        const pid_t extension = extension_->pid();
        extension_->kill(SIGKILL);
        ASSERT_TRUE(extension_->wait(10s)) << "the root program waits in: " << threadsOf(extension) << "\n"
                                           << fanotifyHolders();
        // What it handed the service manager (which keeps nothing here) is let go, as
        // systemd with no store refuses it at once: read and closed now, not left in flight
        // in the socket's queue, where it would keep its groups.
        manager_->collect();
        // Its end, however long the kernel takes on a busy machine: let through tells the
        // release from the question's end, which refuses.
        const pid_t opener = asked.open->pid();
        const std::string waiting = threadsOf(opener);
        EXPECT_EQ(asked.open->wait(std::chrono::seconds(kAnswerTime + 10)), 0)
            << "a held open is released when its program is gone\nthe opener waited in: " << waiting
            << "\nand now in: " << threadsOf(opener) << "\n" << fanotifyHolders();
        EXPECT_TRUE(asked.open->line("ok", 1s));
    }
}

// Property lists made to crash a parser: an identifier holding a NUL character, and arrays
// nested 200,000 deep.
std::string nulIdentifierPlist() {
    static const char raw[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>com.evil\0x</string>"
                              "<key>CFBundleName</key><string>Evil</string></dict></plist>";
    return std::string(raw, sizeof raw - 1);
}
std::string deepPlist() {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) s += "<array>";
    for (int i = 0; i < 200000; ++i) s += "</array>";
    return s + "</plist>";
}

TEST_F(ProtectionEndToEnd, HostileBundlesStartedByTheUserLeaveBothProgramsRunning) {
    // Each kind in the user's folder and in ~/Applications, holding an AI tool and a
    // long-running program, in place before the daemon's first inventory.
    std::vector<std::string> bundles;
    for (const auto& [name, plist] : {std::pair{"Evil", nulIdentifierPlist()}, std::pair{"Deep", deepPlist()}}) {
        for (const std::string& folder : {home_, home_ + "/Applications"}) {
            const std::string bundle = folder + "/" + name + ".app";
            fs::create_directories(bundle + "/Contents/MacOS");
            std::ofstream(bundle + "/Contents/Info.plist", std::ios::binary) << plist;
            fs::copy_file(QUORRIN_E2E_OPEN, bundle + "/Contents/MacOS/claude");
            fs::copy_file("/bin/sleep", bundle + "/Contents/MacOS/sleeper");
            for (const char* program : {"/Contents/MacOS/claude", "/Contents/MacOS/sleeper"})
                ::chmod((bundle + program).c_str(), 0755);
            bundles.push_back(bundle);
        }
    }
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;

    std::vector<std::unique_ptr<Program>> running;
    for (const auto& bundle : bundles) running.push_back(asUser({bundle + "/Contents/MacOS/sleeper", "60"}));
    for (const auto& bundle : bundles) {
        SCOPED_TRACE(bundle);
        auto ai = asUser({bundle + "/Contents/MacOS/claude", secret_});
        EXPECT_EQ(ai->wait(), 1);
    }
    // The daemon's app-launch observer has read the running bundles (it polls every second).
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(extension_->wait(0ms)) << "the extension ended\n" << extensionLog();
    EXPECT_FALSE(daemon_->wait(0ms)) << "the daemon ended";
    auto ping = asUser({QUORRIN_E2E_APP_CLIENT, "ping"});
    EXPECT_TRUE(ping->line("ping " + std::to_string(daemon_->pid())));
    // The rest is recorded: the refusals reach the journal (repeats of one tool on one file
    // are reported once), and Protection still holds for another file.
    EXPECT_TRUE(eventually([&] { return blockedRecords() >= 1; }, 30s)) << journal();
    const std::string other = home_ + "/Secrets/other.txt";
    std::ofstream(other) << "secret";
    ::lchown(other.c_str(), uid_, gid_);
    auto ai = openAsUser("claude", other);
    EXPECT_EQ(ai->wait(), 1);
    EXPECT_TRUE(eventually([&] { return refusedForTheTool("~/Secrets/other.txt"); }, 30s))
        << journal();
    for (auto& p : running) p->kill(SIGKILL);
}

TEST_F(ProtectionEndToEnd, AZonesFileBrokenAtStartKeepsTheBlockingZones) {
    startPrograms();  // a clean load: the daemon keeps a copy of the list
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return fs::exists(support_ + "/sensitive-zones.last-good.json"); }, 10s));
    daemon_->kill(SIGTERM);
    ASSERT_EQ(daemon_->wait(), 0);
    extension_->kill(SIGTERM);
    ASSERT_TRUE(extension_->wait());
    fs::remove(root_ + "/logs/extension/fr.quorrin.app.endpointsecurity.log.jsonl");

    // Broken while nothing runs: both programs start afresh and the zone is still blocked.
    writeZones(R"([{"path": "~/Secrets", "label": )");
    startPrograms();
    if (HasFatalFailure()) return;
    auto ai = openAsUser("claude", secret_);
    EXPECT_EQ(ai->wait(), 1);
}

}  // namespace
}  // namespace quorrin::e2e
