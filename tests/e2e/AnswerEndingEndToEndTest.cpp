// End to end: how an access held for a question ends, as the kernel answers it (the AI tool's
// open succeeds or fails) and as the journal records it (the record's reason and outcome),
// with the real root program, the user's daemon and a stand-in app. One row per ending: the
// user's answers in time, no answer in time, the user's answer once the tool that asked had
// ended, and the daemon gone while the question waited. Each ending is its own: never
// relabelled as another (a late answer as the answer given, a default as the user's refusal).
#include <filesystem>
#include <fstream>

#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

class AnswerEndingEndToEnd : public ProtectionEndToEnd {
protected:
    struct Held {
        std::unique_ptr<Program> open;
        std::string file;
    };

    // The tool opens a file of the zone that no record names yet (or, with `removes`, removes
    // it and lives on), again with another while its access is refused at once (the app's
    // poll had not reached the root program), until `app` has a question for it; the open is
    // then held, the removal waits for its answer.
    Held heldUntilAsked(Program& app, bool removes = false) {
        for (auto end = Clock::now() + 60s; Clock::now() < end;) {
            Held held{nullptr, freshSecret()};
            held.open = removes ? asUser({root_ + "/bin/claude", "--steps", "remove:" + held.file, "sleep:60000"})
                                : openAsUser("claude", held.file);
            for (auto until = Clock::now() + 10s; Clock::now() < until;) {
                if (auto q = app.line("question ", 50ms)) {
                    EXPECT_TRUE(q->ends_with(" " + held.file) || q->ends_with(":" + held.file)) << *q << "\n" << extensionLog();
                    return held;
                }
                if (held.open->wait(0ms)) break;
                // Refused and put back before the app asked: the file read back once the tool
                // said it removed it (read before, it may not be removed yet).
                if (removes && held.open->line("remove:", 0ms) && test::readFile(held.file) == "key") {
                    held.open->kill(SIGKILL);
                    held.open->wait();
                    break;
                }
            }
        }
        return {};
    }

    // The journal's access records of `file` under the tool: "<outcome> <reason>" each.
    std::vector<std::string> endingsOf(const std::string& file) const {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.target == inHome(file) && r.appName == "Claude Code" && r.facts &&
                r.facts->action == ActivityFacts::Action::access)
                out.push_back(std::string(ActivityFacts::rawValue(r.facts->outcome)) + " " + r.facts->reason.value_or("?"));
        return out;
    }
};

TEST_F(AnswerEndingEndToEnd, EachHeldAccessEndsInTheKernelAndTheJournalWithItsOwnReason) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    enum class Ending { answered, unanswered, toolEnded, daemonGone };
    struct Row {
        const char* name;
        const char* answer;  // the user's, when the user answers
        Ending ending;
        int status;          // the open's exit status: 0 let through, 1 refused (the tool killed: none)
        const char* journaled;
    };
    const Row rows[] = {
        {"once", "once", Ending::answered, 0, "allowed answered-once"},
        {"refuse", "refuse", Ending::answered, 1, "refused user-refused"},
        {"unanswered", nullptr, Ending::unanswered, 1, "unanswered no-answer-in-time"},
        {"once, after the tool ended", "once", Ending::toolEnded, -1, "unanswered answered-too-late"},
        {"the daemon gone", nullptr, Ending::daemonGone, 1, "unanswered observer-gone"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // The stand-in answers once the test makes this file: after the ending the row needs.
        const std::string answerNow = root_ + "/answer-" + std::to_string(i);
        std::vector<std::string> argv = {QUORRIN_E2E_APP_CLIENT, "question", "60"};
        if (row.answer) argv.insert(argv.end(), {row.answer, answerNow});
        auto app = asUser(argv);
        ASSERT_TRUE(app->line("polling"));
        Held held = heldUntilAsked(*app);
        ASSERT_TRUE(held.open) << extensionLog();
        EXPECT_FALSE(held.open->wait(200ms)) << "held while the app has the question";

        switch (row.ending) {
            case Ending::answered:
                std::ofstream(answerNow) << "";
                EXPECT_EQ(held.open->wait(std::chrono::seconds(kAnswerTime + 5)), row.status) << extensionLog();
                EXPECT_EQ(app->line("answered ").value_or("(none)"), "answered true");
                break;
            case Ending::unanswered:
                EXPECT_EQ(held.open->wait(std::chrono::seconds(kAnswerTime + 5)), row.status) << extensionLog();
                break;
            case Ending::toolEnded:
                // Killed while held, and gone (reaped) before the user answers: the question
                // is still open, but the access it was for is over, and the app is told the
                // answer came too late.
                held.open->kill(SIGKILL);
                EXPECT_EQ(held.open->wait(5s), row.status);
                std::ofstream(answerNow) << "";
                EXPECT_EQ(app->line("answered ").value_or("(none)"), "answered false") << "applied to nothing\n" << extensionLog();
                break;
            case Ending::daemonGone: {
                daemon_->kill(SIGKILL);
                ASSERT_TRUE(daemon_->wait(10s));
                const auto gone = Clock::now();
                EXPECT_EQ(held.open->wait(std::chrono::seconds(kAnswerTime + 5)), row.status);
                EXPECT_LT(Clock::now() - gone, std::chrono::seconds(kAnswerTime - 2))
                    << "the open waited for its question to close";
                // The user's daemon again: it journals what the root program recorded meanwhile.
                daemon_ = asUser({kDaemon});
                ASSERT_TRUE(daemon_->line("[lifecycle] Entrée dans la boucle d'exécution.")) << "the daemon did not start";
                break;
            }
        }
        EXPECT_TRUE(eventually([&] { return !endingsOf(held.file).empty(); }, 30s)) << journal() << extensionLog();
        EXPECT_EQ(endingsOf(held.file), std::vector<std::string>{row.journaled}) << extensionLog();
    }
}

// The root program ended while a question is open, and started again from the service
// manager's store; the access ends refused either way, and is journaled once with its ending:
// - killed outright: an open waits in its kept group, is refused by the next start, and
//   journaled from the note it left beside the groups; a removal (made already, waiting for
//   its answer to be undone or kept) is undone by the next start from its own note there, and
//   journaled from it;
// - stopped in order (a restart, an upgrade): refused (a removal undone) as it stops, and
//   journaled with the stop's reason, told to the daemon by the next start (its reader had
//   not read it).
TEST_F(AnswerEndingEndToEnd, AQuestionOpenWhenTheRootProgramEndsIsRefusedAndJournaledWithItsEnding) {
    startPrograms(1, ServiceManagerStandIn::Store::keeps);
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;
    const struct {
        const char* name;
        bool removes;
        int signal;
        const char* stored;  // the ledger's name in the service manager's store
        const char* journaled;
    } rows[] = {
        {"an open, killed", false, SIGKILL, "fanotify-held-", "unanswered earlier-instance"},
        {"an open, stopped", false, SIGTERM, "fanotify-held-", "unanswered stopping"},
        // A change put back is what the user finds: its outcome says so, its reason why.
        {"a removal, killed", true, SIGKILL, "fanotify-undos-", "undone earlier-instance"},
        {"a removal, stopped", true, SIGTERM, "fanotify-undos-", "undone stopping"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto app = asUser({QUORRIN_E2E_APP_CLIENT, "question", "60"});
        ASSERT_TRUE(app->line("polling"));
        Held held = heldUntilAsked(*app, row.removes);
        ASSERT_TRUE(held.open) << extensionLog();
        if (row.removes) {
            ASSERT_FALSE(std::filesystem::exists(held.file)) << "removed, waiting for its answer\n" << extensionLog();
        }
        // Written down for the next start beside the groups.
        manager_->collect();
        ASSERT_TRUE(manager_->stores(row.stored)) << extensionLog();

        extension_->kill(row.signal);
        if (!extension_->wait(20s)) {
            // Where it waits, then whether it ends at all.
            const std::string threads = threadsOf(extension_->pid());
            const bool ended = extension_->wait(60s).has_value();
            FAIL() << "the program did not end within 20 s of its signal (" << (ended ? "ended later" : "still running")
                   << "); its threads then:\n" << threads << heldProcesses() << extensionLog();
        }
        manager_->clearReady();
        extension_ = manager_->start({starterPath(), kExtension}, extensionEnvironment());
        ASSERT_TRUE(ready(*manager_)) << "not ready; its threads:\n"
                                      << threadsOf(extension_->pid()) << heldProcesses() << extensionLog();
        if (row.removes) {
            EXPECT_TRUE(eventually([&] { return test::readFile(held.file) == "key"; }, 20s))
                << "the removal stands\n" << extensionLog();
            held.open->kill(SIGKILL);
            held.open->wait();
        } else {
            EXPECT_EQ(held.open->wait(20s), 1) << "refused\n" << extensionLog();
        }
        EXPECT_TRUE(eventually([&] { return !endingsOf(held.file).empty(); }, 30s)) << journal() << extensionLog();
        EXPECT_EQ(endingsOf(held.file), std::vector<std::string>{row.journaled}) << daemonLog();
        app->kill(SIGKILL);
        app->wait();
    }
}

// "Toujours" is the rule from then on: kept by the root program, it lets the tool read the
// zone after the app has gone and the root program and the daemon were killed and started
// again, first with no daemon yet (the kept rules alone), then with it.
TEST_F(AnswerEndingEndToEnd, AnAlwaysOutlivesTheRestartOfEveryProgram) {
    startPrograms();
    if (HasFatalFailure()) return;
    switchToAskMode();
    if (HasFatalFailure()) return;

    auto asker = asUser({QUORRIN_E2E_ASKER, home_ + "/Secrets=always"});
    ASSERT_TRUE(asker->line("polling"));
    Held held = heldUntilAsked(*asker);
    ASSERT_TRUE(held.open) << extensionLog();
    EXPECT_EQ(held.open->wait(std::chrono::seconds(kAnswerTime + 5)), 0) << extensionLog();
    ASSERT_TRUE(asker->line("answered ")) << ::testing::PrintToString(asker->lines());
    // Kept by the root program once its rules hold it.
    const std::string kept = root_ + "/state/rules/user-" + std::to_string(uid_) + ".plist";
    const auto keeps = [&] { return test::readFile(kept).find("com.anthropic.claude-code") != std::string::npos; };
    ASSERT_TRUE(eventually(keeps, 30s)) << test::readFile(support_ + "/protection.json") << extensionLog();
    asker.reset();

    const auto readsWithItsPermission = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::string file = freshSecret();
        auto tool = openAsUser("claude", file);
        EXPECT_EQ(tool->wait(std::chrono::seconds(kAnswerTime + 5)), 0) << extensionLog();
        return file;
    };
    daemon_->kill(SIGKILL);
    ASSERT_TRUE(daemon_->wait(10s));
    extension_->kill(SIGKILL);
    ASSERT_TRUE(extension_->wait(10s));
    manager_.reset();
    manager_ = std::make_unique<ServiceManagerStandIn>(root_ + "/manager", ServiceManagerStandIn::Store::keepsNothing);
    startExtensionUnder(*manager_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(protecting(*manager_, 2)) << manager_->status() << "\n" << extensionLog();
    readsWithItsPermission("the root program again, no daemon");

    daemon_ = asUser({kDaemon});
    ASSERT_TRUE(daemon_->line("[lifecycle] Entrée dans la boucle d'exécution.")) << "the daemon did not start";
    const std::string file = readsWithItsPermission("the daemon again");
    EXPECT_TRUE(eventually([&] { return endingsOf(file) == std::vector<std::string>{"allowed tool-exception"}; }, 30s))
        << ::testing::PrintToString(endingsOf(file)) << journal();
    EXPECT_TRUE(keeps()) << "the rules the daemon gave again lost it";
}

}  // namespace
}  // namespace quorrin::e2e
