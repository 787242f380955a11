/*
 * Gives the daemon tests a way to look at what was logged and ready-made activity records to feed
 * in. LogCapture registers itself as the log observer for its lifetime, copies each entry under a
 * mutex, and answers questions about the copies under that same mutex, so logging from other
 * threads may go on meanwhile.
 */
#pragma once
// Helpers of the daemon service tests: captured log lines, line counts, record builders; the
// common ones (temporary folders, environment, waiting) come from the shared test support.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Log.hpp"
#include "tests/support/TestSupport.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin::test {

using namespace std::chrono_literals;

// Counts newline characters, so text after the last newline is not counted: a journal line counts
// once its newline is written.
inline std::size_t lineCount(const std::string& path) {
    std::size_t n = 0;
    for (char c : readFile(path)) n += c == '\n';
    return n;
}

// The messages logged while it lives.
class LogCapture {
public:
    LogCapture() {
        // The observer keeps a pointer to this object, which is why the destructor has to take it
        // away again.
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
    // Counts entries, not occurrences: a message holding the piece twice adds one.
    std::size_t count(const std::string& piece) const {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (const auto& e : entries_) n += e.message.find(piece) != std::string::npos;
        return n;
    }
    // Takes no lock itself, as count() does and the mutex is not recursive.
    bool contains(const std::string& piece) const { return count(piece) > 0; }
    // How many entries carry every one of `fields`, whatever their words.
    std::size_t withFields(const LogFields& fields) const {
        std::lock_guard g(m_);
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) { return e.fields.holds(fields); }));
    }
    // The level of the earliest entry holding the piece, or nothing when none does.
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

// The parameters are not in the order of the record's fields: severity comes before target and
// details here but last in the record. They are all text, so a swapped pair would still compile.
inline ActivityEventRecord record(double at, std::string kind = "Exécution process", std::string severity = "info",
                                  std::string target = "Claude", std::optional<std::string> details = "Lancement") {
    return ActivityEventRecord{at, "Claude", "sparkles", "com.anthropic.claudefordesktop", std::move(kind),
                               std::move(target), std::move(details), std::move(severity)};
}

// A file change with an empty bundle identifier. Only time and target vary; the details keep
// naming ~/Projets whatever target is given.
inline ActivityEventRecord routine(double at, std::string target = "~/Projets/a.txt") {
    return ActivityEventRecord{at,          "Système", "folder.badge.questionmark", "", "Écriture fichier",
                               std::move(target), "Modification dans ~/Projets", "info"};
}

}  // namespace quorrin::test
