/*
 * Checks that the extension manager starts, stops and describes a program run as an ordinary
 * process, either directly or through a helper script named pkexec. A test builds a manager from
 * program(), sends requests through ask(), and reads back the answers that Recorder queued as the
 * manager's delegate. The installed fake program appends its pid to a log, from which the tests
 * count the starts and look up whether a process is alive. TearDown reads the same log to know
 * what to stop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/sysext/SystemExtensions.hpp"
#include "tests/platform/services/FakeAgentSupport.hpp"

namespace quorrin {
namespace {

using namespace std::chrono_literals;

// Records the manager's answers; `next()` waits for the next one.
class Recorder final : public SystemExtensionRequestDelegate {
public:
    struct Answer {
        // Says which other field was filled: `error` for failed, `properties` for properties,
        // neither for finished.
        enum class Kind { finished, failed, properties } kind;
        SystemExtensionError error;
        std::vector<SystemExtensionProperties> properties;
    };
    SystemExtensionReplacementAction actionForReplacing(const SystemExtensionRequest&, const SystemExtensionProperties&,
                                                        const SystemExtensionProperties&) override {
        return SystemExtensionReplacementAction::replace;
    }
    // Queues nothing, so a request that stops here for approval leaves next() waiting for its
    // finish or failure.
    void requestNeedsUserApproval(const SystemExtensionRequest&) override {}
    void didFinish(const SystemExtensionRequest&, SystemExtensionResult) override { push({Answer::Kind::finished, {}, {}}); }
    void didFail(const SystemExtensionRequest&, const SystemExtensionError& e) override {
        push({Answer::Kind::failed, e, {}});
    }
    void foundProperties(const SystemExtensionRequest&, const std::vector<SystemExtensionProperties>& p) override {
        push({Answer::Kind::properties, {}, p});
    }
    // Takes the oldest answer out, so each request needs its own next(): one left behind would be
    // read as the reply to the following request. The 20 s exceed the start and stop limits of
    // program() together (10 s + 5 s); after them the result is empty.
    std::optional<Answer> next() {
        std::unique_lock g(m_);
        // The predicate is tested before sleeping, so an answer pushed during submit() is found
        // although its notification came before the wait.
        if (!cv_.wait_for(g, 20s, [&] { return !answers_.empty(); })) return std::nullopt;
        Answer a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }

private:
    void push(Answer a) {
        std::lock_guard g(m_);
        answers_.push_back(std::move(a));
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

class ProcessExtensionTest : public ::testing::Test {
protected:
    // Declared first because the initialisers below build their paths from it, and members are
    // initialised in declaration order.
    test::TempDir dir{"/tmp/qse-XXXXXX"};
    std::string executable = dir / "ext.systemextension/Contents/MacOS/fr.quorrin.app.endpointsecurity";
    std::string log = dir / "started";
    // The fake program finds its log through this variable, so it has to be set before a manager
    // starts anything.
    test::ScopedEnv logEnv{"QUORRIN_FAKE_AGENT_LOG", log};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    void SetUp() override { test::installFakeAgent(executable); }
    // Needed by tests that end with their program still running, as the refused stop below does.
    void TearDown() override { test::stopAll(log); }

    ExtensionProgram program(bool direct) {
        ExtensionProgram p;
        p.identifier = "fr.quorrin.app.endpointsecurity";
        p.executable = executable;
        p.bundleVersion = "12";
        p.owner = ::getuid();  // the stand-in runs as the test's user
        p.direct = direct;
        p.startLimit = 10s;
        p.stopLimit = 5s;
        return p;
    }
    // A polkit helper stand-in: runs its arguments as given (or fails with `status`).
    std::string fakePkexec(std::optional<int> status = std::nullopt) {
        const std::string path = dir / "pkexec";
        // `exec "$@"` replaces the shell, so the command's exit status becomes the helper's. With
        // a status, say 126, the script writes to stderr and exits 126 without touching its
        // arguments.
        test::writeFile(path, status ? "#!/bin/sh\necho 'Request dismissed' >&2\nexit " + std::to_string(*status) + "\n"
                                     : std::string("#!/bin/sh\nexec \"$@\"\n"));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Sends one request and waits for its answer. On a timeout the expectation fails without
    // ending the test, and a failed answer with code -1 is returned so that callers have something
    // to compare.
    Recorder::Answer ask(ProcessSystemExtensionManager& manager, SystemExtensionRequestKind kind) {
        auto request = std::make_shared<SystemExtensionRequest>(kind, "fr.quorrin.app.endpointsecurity");
        // The delegate is set before submit(), since the answer may come during that call.
        request->delegate = recorder;
        manager.submit(request);
        auto answer = recorder->next();
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(Recorder::Answer{Recorder::Answer::Kind::failed, {"none", -1, "no answer"}, {}});
    }
    // True for exactly one entry, enabled and with the version "12" that program() sets; no entry,
    // or another version, counts as not enabled.
    bool enabled(ProcessSystemExtensionManager& manager) {
        auto a = ask(manager, SystemExtensionRequestKind::properties);
        return a.properties.size() == 1 && a.properties[0].isEnabled && a.properties[0].bundleVersion == "12";
    }
};

// Runs the work on the thread that hands it over, so the tests need no event loop.
const auto immediately = [](std::function<void()> work) { work(); };

TEST_F(ProcessExtensionTest, DirectStartStopAndNotFound) {
    ProcessSystemExtensionManager manager(program(true), immediately);
    EXPECT_FALSE(enabled(manager));
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    // Running already; its own record of its pid may follow a moment later.
    ASSERT_TRUE(test::waitUntil([&] { return test::startedPids(log).size() == 1; }));
    EXPECT_TRUE(enabled(manager));
    // Already running: nothing else starts.
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    EXPECT_EQ(test::startedPids(log).size(), 1u);

    // Deactivation answers only once the process is gone.
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
    EXPECT_FALSE(test::alive(test::startedPids(log)[0]));
    EXPECT_FALSE(enabled(manager));
    auto again = ask(manager, SystemExtensionRequestKind::deactivation);
    EXPECT_EQ(again.kind, Recorder::Answer::Kind::failed);
    EXPECT_EQ(again.error.domain, kSystemExtensionErrorDomain);
    EXPECT_EQ(again.error.code, SystemExtensionErrorCode::extensionNotFound);
}

TEST_F(ProcessExtensionTest, ThroughThePolkitHelper) {
    auto p = program(false);
    p.pkexec = fakePkexec();
    ProcessSystemExtensionManager manager(p, immediately);
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    EXPECT_TRUE(enabled(manager));
    EXPECT_EQ(ask(manager, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::finished);
    EXPECT_FALSE(enabled(manager));
}

TEST_F(ProcessExtensionTest, RefusalsAreFailuresNeverSuccesses) {
    struct Row {
        int status;
        std::string domain;
        int code;
    };
    // Status 126 has to come back as a cancelled request in the system extension domain, while 127
    // keeps its own number in the process domain.
    for (const Row& row : {Row{126, kSystemExtensionErrorDomain, SystemExtensionErrorCode::requestCanceled},
                           Row{127, kProcessExtensionErrorDomain, 127}}) {
        auto p = program(false);
        p.pkexec = fakePkexec(row.status);
        ProcessSystemExtensionManager manager(p, immediately);
        auto a = ask(manager, SystemExtensionRequestKind::activation);
        EXPECT_EQ(a.kind, Recorder::Answer::Kind::failed) << row.status;
        EXPECT_EQ(a.error.domain, row.domain);
        EXPECT_EQ(a.error.code, row.code);
        if (row.status == 127) {
            // polkit's English refusal is told in the system's words.
            EXPECT_EQ(a.error.description, "L'autorisation a été refusée (polkit).");
        }
        // The script exits before running its arguments, so no pid may have been logged.
        EXPECT_TRUE(test::startedPids(log).empty());
    }

    // A running program whose stop is refused stays, and the deactivation fails.
    ProcessSystemExtensionManager direct(program(true), immediately);
    ASSERT_EQ(ask(direct, SystemExtensionRequestKind::activation).kind, Recorder::Answer::Kind::finished);
    auto p = program(false);
    p.pkexec = fakePkexec(126);
    // A second manager for the same executable, which did not start the process: it must still see
    // it as enabled after its own stop was refused.
    ProcessSystemExtensionManager refusing(p, immediately);
    EXPECT_EQ(ask(refusing, SystemExtensionRequestKind::deactivation).kind, Recorder::Answer::Kind::failed);
    EXPECT_TRUE(enabled(refusing));

    // No program in the bundle: no properties, no activation.
    std::filesystem::remove(executable);
    // The process started above is still running here, so the missing file alone must be enough
    // for an empty list.
    EXPECT_TRUE(ask(refusing, SystemExtensionRequestKind::properties).properties.empty());
}

}  // namespace
}  // namespace quorrin
