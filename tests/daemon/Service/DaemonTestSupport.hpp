#pragma once
// Helpers of the daemon service tests: a temporary home, environment variables set for one
// test, captured log lines, waiting on conditions met by other threads, record builders.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Log.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin::test {

using namespace std::chrono_literals;

// A short private folder (socket paths must stay short), removed at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/qd5-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) path_ = made;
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

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::size_t lineCount(const std::string& path) {
    std::size_t n = 0;
    for (char c : readFile(path)) n += c == '\n';
    return n;
}

// Waits (polling, with a generous limit) for a condition that another thread makes true.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s,
                      std::chrono::milliseconds every = 5ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The messages logged while it lives.
class LogCapture {
public:
    LogCapture() {
        LogSink::setObserver([this](const LogEntry& e) {
            std::lock_guard g(m_);
            entries_.push_back(e);
        });
    }
    ~LogCapture() { LogSink::setObserver({}); }
    std::vector<std::string> messages() const {
        std::lock_guard g(m_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.message);
        return out;
    }
    std::size_t count(const std::string& piece) const {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (const auto& e : entries_) n += e.message.find(piece) != std::string::npos;
        return n;
    }
    bool contains(const std::string& piece) const { return count(piece) > 0; }
    std::optional<LogLevel> levelOf(const std::string& piece) const {
        std::lock_guard g(m_);
        for (const auto& e : entries_)
            if (e.message.find(piece) != std::string::npos) return e.level;
        return std::nullopt;
    }

private:
    mutable std::mutex m_;
    std::vector<LogEntry> entries_;
};

inline ActivityEventRecord record(double at, std::string kind = "Exécution process", std::string severity = "info",
                                  std::string target = "Claude", std::optional<std::string> details = "Lancement") {
    return ActivityEventRecord{at, "Claude", "sparkles", "com.anthropic.claudefordesktop", std::move(kind),
                               std::move(target), std::move(details), std::move(severity)};
}

inline ActivityEventRecord routine(double at, std::string target = "~/Projets/a.txt") {
    return ActivityEventRecord{at,          "Système", "folder.badge.questionmark", "", "Écriture fichier",
                               std::move(target), "Modification dans ~/Projets", "info"};
}

}  // namespace quorrin::test
