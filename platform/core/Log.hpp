#pragma once
// Stand-in for the unified log: subsystem + category + level, public and private values.
// Private values are redacted ("<private>") in stored entries. Each entry is one JSON line
// in the program's log file (see LogStore); tests can capture entries in memory.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quorrin {

enum class LogLevel { debug, info, notice, error, fault };
const char* rawValue(LogLevel level);

// One value substituted into a message. Substitution is single-pass: a value that holds
// "{}" or "%@" comes through unchanged.
struct LogArg {
    std::string text;
    bool isPrivate = false;
};
template <typename T>
LogArg pub(const T& v) { return LogArg{fmt::format("{}", v), false}; }
template <typename T>
LogArg priv(const T& v) { return LogArg{fmt::format("{}", v), true}; }

struct LogEntry {
    double time = 0;  // seconds since 1970
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::notice;
    std::string message;  // private values already redacted
    int pid = 0;
    bool operator==(const LogEntry&) const = default;
};

// Where entries go. One per program; set up once at start-up.
class LogSink {
public:
    // Appends entries to this file (created 0600 with its folder as needed).
    static void openFile(const std::string& path);
    // Receives every entry as well (tests); an empty function removes it.
    static void setObserver(std::function<void(const LogEntry&)> observer);
    static void write(const LogEntry& entry);
    // The message with values substituted in order for each "{}"; private ones redacted.
    static std::string render(std::string_view format, const std::vector<LogArg>& args, bool redact);
};

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(LogLevel level, std::string_view format, std::vector<LogArg> args = {}) const;
    void debug(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::debug, f, std::move(a)); }
    void info(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::info, f, std::move(a)); }
    void notice(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::notice, f, std::move(a)); }
    void error(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::error, f, std::move(a)); }
    void fault(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::fault, f, std::move(a)); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Writes one line to standard output and flushes it (the daemon's key lines).
void printLine(std::string_view line);

}  // namespace quorrin
