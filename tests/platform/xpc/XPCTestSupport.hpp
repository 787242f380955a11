#pragma once
// Helpers of the XPC tests: temporary service folders, a scheduler driven by hand, one-shot
// outcomes to wait on, an exported object with a few behaviours, and child processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/CodeIdentity.hpp"
#include "platform/xpc/XPC.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::xpc::test {

using namespace std::chrono_literals;

using quorrin::test::ScopedEnv;
using quorrin::test::TempDir;

// Per-user and privileged service folders of one test.
struct ServiceFolders {
    TempDir root;
    std::string user = root.path() + "/u";
    std::string privileged = root.path() + "/p";
    ScopedEnv userEnv{"QUORRIN_XPC_USER_DIR", user};
    ScopedEnv privilegedEnv{"QUORRIN_XPC_PRIVILEGED_DIR", privileged};
};

// Timers fire only when the test says so.
class HandScheduler final : public Scheduler {
public:
    struct HandTimer final : Timer {
        std::function<void()> task;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    void async(std::function<void()> task) override { after(Seconds(0), std::move(task)); }
    std::shared_ptr<Timer> after(Seconds, std::function<void()> task) override {
        auto t = std::make_shared<HandTimer>();
        t->task = std::move(task);
        std::lock_guard lock(m_);
        timers_.push_back(t);
        return t;
    }
    std::shared_ptr<Timer> every(Seconds, Seconds, std::function<void()> task) override {
        return after(Seconds(0), std::move(task));
    }
    MonoTime now() const override { return MonoTime{}; }
    // Runs every timer armed so far (cancelled ones excepted); returns how many ran.
    int fireAll() {
        std::vector<std::shared_ptr<HandTimer>> due;
        {
            std::lock_guard lock(m_);
            due.swap(timers_);
        }
        int n = 0;
        for (auto& t : due) {
            if (t->cancelled) continue;
            t->task();
            ++n;
        }
        return n;
    }

private:
    std::mutex m_;
    std::vector<std::shared_ptr<HandTimer>> timers_;
};

// A value set from another thread, waited on with a generous limit.
template <typename T>
class Outcome {
public:
    void set(T value) {
        std::lock_guard lock(m_);
        ++count_;
        if (!value_) value_ = std::move(value);
        cv_.notify_all();
    }
    std::optional<T> wait(std::chrono::seconds limit = 10s) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
        return value_;
    }
    int count() const {
        std::lock_guard lock(m_);
        return count_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> value_;
    int count_ = 0;
};

// What one call ended with: the reply, or the error.
struct CallOutcome {
    std::optional<PlistValue> reply;
    std::optional<CallError> error;
};

inline void call(Connection& c, const std::string& selector, PlistValue::Array args, Outcome<CallOutcome>& out,
                 std::optional<std::chrono::duration<double>> timeout = std::nullopt) {
    c.send(
        selector, std::move(args), [&out](PlistValue&& v) { out.set(CallOutcome{std::move(v), std::nullopt}); },
        [&out](CallError e) { out.set(CallOutcome{std::nullopt, e}); }, timeout);
}

// "echo" replies its first argument; "hold" keeps the reply until release(); "drop" lets it
// go unanswered; "twice" replies two values.
class TestObject final : public ExportedObject {
public:
    void handle(const std::string& selector, const PlistValue::Array& arguments, Reply reply) override {
        ++handled;
        if (selector == "echo") {
            reply(arguments.empty() ? PlistValue() : arguments.front());
        } else if (selector == "hold") {
            std::lock_guard lock(m_);
            held_.push_back(std::move(reply));
            cv_.notify_all();
        } else if (selector == "drop") {
        } else if (selector == "twice") {
            reply(PlistValue("first"));
            reply(PlistValue("second"));
        } else {
            reply(PlistValue(false));
        }
    }
    bool waitHeld(std::size_t n, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return held_.size() >= n; });
    }
    void release(const PlistValue& value) {
        std::vector<Reply> held;
        {
            std::lock_guard lock(m_);
            held.swap(held_);
        }
        for (auto& r : held) r(value);
    }

    std::atomic<int> handled{0};

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Reply> held_;
};

// A child process with a pipe on its standard input and output.
class Child {
public:
    // `environment`: "NAME=value" entries added to (or replacing those of) this process's.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& environment = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::optional<std::vector<std::string>> env;
        if (!environment.empty()) {
            env.emplace();
            for (char** e = environ; *e; ++e) {
                std::string entry = *e;
                bool replaced = false;
                for (const auto& added : environment)
                    replaced = replaced || entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1);
                if (!replaced) env->push_back(entry);
            }
            env->insert(env->end(), environment.begin(), environment.end());
        }
        pid_ = quorrin::test::spawnProcess(std::move(all), env, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        closeInput();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // The next line of output; empty when the child said nothing within the limit.
    std::string readLine(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[256];
            ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Exit status, waiting at most the limit (then the child is killed: -1).
    int wait(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);  // waiting on a real process, not timing anything
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

// This test program lies outside any bundle: it trusts the test bundle's record as a
// program trusts its own bundle's.
inline std::string testBundle() {
    static const bool trusted = (trustBundleRecord(QUORRIN_XPC_TEST_BUNDLE), true);
    (void)trusted;
    return QUORRIN_XPC_TEST_BUNDLE;
}
inline std::string peerProgram() { return testBundle() + "/Contents/MacOS/XPCTestPeer"; }
inline std::string strayProgram() { return testBundle() + "/Contents/MacOS/XPCTestStray"; }

inline std::string requirementText(const std::string& identifier, const std::string& team = QUORRIN_TEAM_ID) {
    return "identifier \"" + identifier + "\" and anchor apple generic and certificate leaf[subject.OU] = \"" +
           team + "\"";
}

}  // namespace quorrin::xpc::test
