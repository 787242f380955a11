#pragma once
// Helpers shared by the test programs: a temporary folder, an environment variable set for
// one test, waiting on a condition another thread or process makes true, whole-file reads
// and writes, and child processes started with an argument vector.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quorrin::test {

using namespace std::chrono_literals;

// A private folder made from `pattern` (mkdtemp; keep it short, socket paths must stay
// short), removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const char* pattern = "/tmp/qt-XXXXXX") {
        std::string name = pattern;
        if (const char* made = ::mkdtemp(name.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

private:
    std::string path_;
};

// Sets an environment variable while it lives (a null value unsets it); the old value (or
// its absence) comes back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Empty when the file cannot be read: a /proc file of a process that ends meanwhile fails
// its read (ESRCH), which the stream reports by throwing.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Waits (polling, with a generous limit) for a condition that another thread or process
// makes true.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s,
                      std::chrono::milliseconds every = 5ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Starts argv[0] with the argument vector `argv`, never through a shell. `environment`
// holds "NAME=value" entries (the current environment when absent); `input` and `output`
// become the child's standard input and output (-1: inherited). The child's pid, or -1.
// `passed` become the program's descriptors 3, 4… (as a service manager passes them), and
// with `listenPid` the program is told its own pid in LISTEN_PID, as systemd tells it (set
// between fork and exec, where nothing is allocated).
inline pid_t spawnProcess(std::vector<std::string> argv,
                          const std::optional<std::vector<std::string>>& environment = std::nullopt,
                          int input = -1, int output = -1, const std::vector<int>& passed = {},
                          bool listenPid = false) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = environment.value_or(std::vector<std::string>{});
    if (listenPid) {
        if (!environment)
            for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("LISTEN_PID=" + std::string(20, '\0'));
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Out of the way of 3, 4… first, so that no dup2 overwrites a descriptor still to pass.
    std::vector<int> high;
    for (int fd : passed) high.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 1000));
    pid_t pid = -1;
    if (listenPid) {
        char* slot = env.back().data() + std::string_view("LISTEN_PID=").size();
        pid = ::fork();
        if (pid == 0) {
            char digits[20];
            int n = 0;
            for (pid_t self = ::getpid(); self > 0 && n < 20; self /= 10) digits[n++] = static_cast<char>('0' + self % 10);
            for (int i = 0; i < n; ++i) slot[i] = digits[n - 1 - i];
            if (input >= 0) ::dup2(input, 0);
            if (output >= 0) ::dup2(output, 1);
            for (std::size_t i = 0; i < high.size(); ++i)
                if (high[i] >= 0) ::dup2(high[i], 3 + static_cast<int>(i));
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
        for (std::size_t i = 0; i < high.size(); ++i)
            if (high[i] >= 0) posix_spawn_file_actions_adddup2(&actions, high[i], 3 + static_cast<int>(i));
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment ? envp.data() : environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    for (int fd : high)
        if (fd >= 0) ::close(fd);
    return pid;
}

// The lines read from a descriptor, on a thread of its own, until its end (it is then
// closed). join() waits for that end.
class LineReader {
public:
    LineReader() = default;
    ~LineReader() { join(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    void start(int fd) {
        reader_ = std::thread([this, fd] {
            char buf[4096];
            std::string partial;
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                partial.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
                    {
                        std::lock_guard g(m_);
                        lines_.push_back(partial.substr(0, nl));
                    }
                    cv_.notify_all();
                    partial.erase(0, nl + 1);
                }
            }
            ::close(fd);
        });
    }
    void join() {
        if (reader_.joinable()) reader_.join();
    }
    std::vector<std::string> lines() const {
        std::lock_guard g(m_);
        return lines_;
    }
    // The first line that `match` accepts, waited for within the limit.
    std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds limit) {
        std::unique_lock g(m_);
        std::optional<std::string> found;
        cv_.wait_for(g, limit, [&] {
            for (const auto& l : lines_)
                if (match(l)) {
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::thread reader_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

}  // namespace quorrin::test
