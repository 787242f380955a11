/*
 * Runs a daemon program as a child process and talks to it as a client. The fixture copies a home
 * folder into a temporary one, starts the program with environment variables that point it at
 * private folders, and waits for its run loop line before giving it to the test. Each request then
 * opens its own connection, sends one call through the proxy and blocks until a reply or a failure
 * arrives. The same socket variables are set in the test process too, so that both sides look in
 * the same folders.
 */
#pragma once
// The real QuorrinDaemon of the build's Quorrin.app as a child program, run against a
// fixture home and a private socket folder, and called over the real socket by the test
// program (which its test bundle records as the app).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "DaemonTestSupport.hpp"

extern char** environ;

namespace quorrin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Dict = PlistValue::Dictionary;

inline const std::string kDaemon = QUORRIN_DAEMON_PROGRAM;

// A child program with its standard output collected line by line.
class Program {
public:
    Program(const std::string& path, const std::vector<std::pair<std::string, std::string>>& overrides)
        : Program(std::vector<std::string>{path}, overrides) {}
    // The child's environment is this process's own, less the overridden variables, plus the
    // overrides. When the pipe cannot be made, pid_ stays at -1 and nothing is started.
    Program(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& overrides) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            bool replaced = false;
            // The equals sign is part of the comparison, so overriding HOME drops HOME=/root but
            // keeps a variable such as HOMEPAGE=x.
            for (const auto& [k, v] : overrides) replaced = replaced || kv.rfind(k + "=", 0) == 0;
            if (!replaced) env.push_back(kv);
        }
        for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = test::spawnProcess(std::move(argv), env, -1, out[1]);
        ::close(out[1]);
        // The parent's copy of the write end is closed before reading: a pipe reports its end only
        // once all write ends are closed, so the reader would otherwise never see the child's
        // output finish.
        output_.start(out[0]);
    }
    ~Program() {
        // A child already reaped by wait() is left alone, because the system may have given its id
        // to another process.
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        output_.join();
    }
    pid_t pid() const { return pid_; }
    bool waitForLine(const std::string& piece, std::chrono::seconds limit = 20s) {
        return output_
            .waitFor([&](const std::string& l) { return l.find(piece) != std::string::npos; }, limit)
            .has_value();
    }
    std::vector<std::string> lines() { return output_.lines(); }
    void signal(int sig) { ::kill(pid_, sig); }
    // Exit status; -1 when it did not end within the limit (it is then killed) or was killed.
    int wait(std::chrono::seconds limit = 20s) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended. That
        // also reaps it, so wait() is meant to be called once per program.
        bool done = test::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!done) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ended_ = true;
        output_.join();
        // A child that exits with 3 gives 3; one ended by an uncaught SIGTERM has no exit status
        // and gives -1.
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    test::LineReader output_;
};

class DaemonProcessTest : public ::testing::Test {
protected:
    // Tests move, clear and append to files of the home, so each works on its own copy of the
    // fixture.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDaemon)) << kDaemon;
        fs::copy(std::string(QUORRIN_FIXTURES) + "/daemon/home", home_.path(), fs::copy_options::recursive);
    }
    // Returns once the daemon has printed that it enters its run loop, so a test can call it
    // straight away. The checks here are EXPECTs: a failed start is reported, yet the caller still
    // gets a Program.
    std::unique_ptr<Program> startDaemon(const std::string& program = kDaemon,
                                         std::vector<std::pair<std::string, std::string>> extra = {}) {
        extra.push_back({"HOME", home_.path()});
        extra.push_back({"QUORRIN_XPC_USER_DIR", sockets_ / "u"});
        extra.push_back({"QUORRIN_XPC_PRIVILEGED_DIR", sockets_ / "p"});
        extra.push_back({"QUORRIN_LOG_DIR", sockets_ / "logs"});
        auto p = std::make_unique<Program>(program, extra);
        EXPECT_GT(p->pid(), 0);
        EXPECT_TRUE(p->waitForLine("[lifecycle] Entrée dans la boucle d'exécution."));
        return p;
    }
    // One call through the client proxy; the reply or nothing.
    template <typename Result, typename Call>
    std::optional<Result> call(Call&& send) {
        auto c = xpc::Connection::create(kQuorrinDaemonMachServiceName);
        EXPECT_TRUE(XPCSecurity::apply(XPCSecurity::daemonRequirement(), c));
        c->resume();
        // Shared by both handlers, as a promise cannot be copied and has to live as long as either
        // of them. One of the two must run, and only once: get() below waits for it, and a second
        // set_value would throw.
        auto done = std::make_shared<std::promise<std::optional<Result>>>();
        QuorrinDaemonXPCProxy proxy(c, [done](QuorrinDaemonXPCProxy::Failure) { done->set_value(std::nullopt); }, 30s);
        send(proxy, [done](Result r) { done->set_value(std::move(r)); });
        auto result = done->get_future().get();
        c->invalidate();
        return result;
    }
    std::optional<Dict> ping() {
        return call<Dict>([](auto& p, auto reply) { p.pingWithReply(reply); });
    }
    std::optional<Dict> snapshot() {
        return call<Dict>([](auto& p, auto reply) { p.fetchSnapshotWithReply(reply); });
    }
    // Needs a snapshot whose events are an array of dictionaries; a missing key throws from at(),
    // other types are not checked.
    static std::vector<Dict> eventsOf(const Dict& snapshot) {
        std::vector<Dict> out;
        for (const auto& e : *snapshot.at("events").array()) out.push_back(*e.dictionary());
        return out;
    }
    std::string journal() const { return home_ / ".local/share/quorrin/events.jsonl"; }

    test::TempDir home_;
    test::TempDir sockets_;
    // Declared after sockets_, whose path it uses: members are built in order of declaration and
    // destroyed in reverse, so the variables are restored before the folder goes.
    test::ScopedEnv userDir_{"QUORRIN_XPC_USER_DIR", sockets_ / "u"};
    test::ScopedEnv privilegedDir_{"QUORRIN_XPC_PRIVILEGED_DIR", sockets_ / "p"};
};

}  // namespace quorrin::test
