#pragma once
// Stand-in for the unified log: subsystem + category + level, public and private values.
// Private values are redacted ("<private>") before an entry is stored or shown to an
// observer. Each entry is one JSON line in the program's log file (see LogStore for the
// line format, the default file and the reading back); tests can capture entries in memory.
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorrin {

enum class LogLevel { debug, info, notice, error, fault };
// The level as the log tool names it in "messageType": "Debug", "Info", "Default", "Error",
// "Fault" (notice is the default level).
const char* rawValue(LogLevel level);
// Reads a "messageType" back (any letter case); nothing for an unknown text.
std::optional<LogLevel> logLevelFrom(std::string_view text);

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

// The stable facts of a line, stored beside its words: "event" names what the line says
// ("settings-kept"), the other keys its values by name ("reason": "tool-process", "user":
// "1000"). Readers and checks find a line by them however it is worded, and a reworded
// line keeps them. Keys are lower-case ASCII words ([a-z0-9_]); values are plain texts.
struct LogFields {
    std::vector<std::pair<std::string, std::string>> items;

    LogFields() = default;
    LogFields(std::initializer_list<std::pair<std::string, std::string>> list) : items(list) {}
    bool empty() const { return items.empty(); }
    // The value of `key`, or nothing.
    const std::string* find(std::string_view key) const;
    // Every field of `wanted` is here with the same value.
    bool holds(const LogFields& wanted) const;
    bool operator==(const LogFields&) const = default;
};
// A line's fields that only name its event.
inline LogFields logEvent(std::string name) { return LogFields{{"event", std::move(name)}}; }

struct LogEntry {
    double time = 0;  // seconds since 1970 (stored to the microsecond)
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::notice;
    std::string message;  // private values already redacted
    int pid = 0;
    std::int64_t uid = -1;          // the writing process's real user id; -1 unknown
    std::string processImagePath;   // the writing program's executable
    std::string bootUUID;           // identifies the boot, so a pid names one process instance
    // Not stored; what folds a burst of lines into a few and a count (LogRepeats): `reason`
    // is the line's template (empty: its own text is its reason); a line that does not
    // `fold` (a change of state the log must always show) is written every time.
    std::string reason;
    bool folds = true;
    LogFields fields;  // stored ("fields" in the file, QUORRIN_<KEY> in the journal)
    bool operator==(const LogEntry&) const = default;
};

// Whether a logger's lines fold with their like (LogRepeats) or are all written.
enum class LogFolding { byReason, never };

// Where entries go. One per program; set up once at start-up.
class LogSink {
public:
    // Appends entries to this file (created 0600, with its folder 0700, as needed), a run
    // of identical lines as its first line and a count (LogRepeats); false
    // when it cannot be opened, in which case entries reach only the observer.
    static bool openFile(const std::string& path);
    // openFile(LogStore::defaultPath(program)).
    static bool openDefault(std::string_view program);
    // A root program's log: the folder of $QUORRIN_LOG_DIR when set; otherwise the system
    // journal when systemd reads its standard error (one line an entry, its level as a
    // syslog priority prefix "<N>", which journald takes), else
    // openFile(LogStore::systemPath(program)) under /var/log/quorrin.
    enum class Destination { none, file, journal };
    static Destination openSystem(std::string_view program);
    // Entries to the journal, as openSystem does under systemd: each a message of the
    // journal's own protocol on `socket` (its fields as QUORRIN_<KEY>, the identifier
    // `identifier`), or a line on standard error where that socket cannot be reached.
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
    static bool openJournal(const std::string& socket = kJournalSocket, std::string identifier = {});
    // Whether standard error is the stream systemd gave this program to the journal.
    static bool standardErrorIsJournal();
    // Stops writing to the file (after the counts of repeated lines).
    static void closeFile();
    // Writes the counts of the repeated lines held back so far (see LogRepeats).
    static void flush();
    // A file that would pass this size with its next line becomes the previous file
    // (LogStore::rotatedPath, replacing an older one) and a new one is started, so a
    // program's log never holds much more than twice this.
    static constexpr std::uint64_t kDefaultSizeLimit = 4u * 1024 * 1024;
    static void setSizeLimit(std::uint64_t bytes);
    // Receives every entry as well (tests); an empty function removes it. A call of the
    // observer it replaces that runs on another thread has ended when it returns.
    static void setObserver(std::function<void(const LogEntry&)> observer);
    static void write(const LogEntry& entry);
    // Whether an entry of this level would be kept anywhere now (the file or the observer).
    // Debug entries never go to the file.
    static bool stores(LogLevel level);
    // The message with values substituted in order for each "{}", private ones redacted when
    // `redact` is set. Single pass: substituted text is never scanned again. A "{}" with no
    // value left stays as it is; values beyond the placeholders are ignored.
    static std::string render(std::string_view format, const std::vector<LogArg>& args, bool redact);
};

class Logger {
public:
    Logger(std::string subsystem, std::string category, LogFolding folding = LogFolding::byReason)
        : subsystem_(std::move(subsystem)), category_(std::move(category)), folding_(folding) {}

    // The entry's reason is its template `format`, so that lines of one template with other
    // values fold together in the file; a template that says nothing by itself ("{}",
    // "[es] {}": a line formatted elsewhere) leaves the line's own text as its reason.
    void log(LogLevel level, std::string_view format, std::vector<LogArg> args = {}) const;
    // The same, with the line's stable fields (LogFields).
    void log(LogLevel level, LogFields fields, std::string_view format, std::vector<LogArg> args = {}) const;
    // The reason a template gives its lines (empty: their text); see log().
    static std::string reasonOf(std::string_view format);
    // Whether an entry of this level would be stored; callers on hot paths check it before
    // building their values, or pass them as a function (below).
    bool enabled(LogLevel level) const { return LogSink::stores(level); }
    // The values are built by `args` only when the entry would be stored.
    template <typename Args>
        requires std::invocable<Args&> && std::convertible_to<std::invoke_result_t<Args&>, std::vector<LogArg>>
    void log(LogLevel level, std::string_view format, Args&& args) const {
        if (enabled(level)) log(level, format, std::vector<LogArg>(args()));
    }
    template <typename Args>
        requires std::invocable<Args&>
    void debug(std::string_view f, Args&& a) const { log(LogLevel::debug, f, std::forward<Args>(a)); }
    void debug(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::debug, f, std::move(a)); }
    void info(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::info, f, std::move(a)); }
    void notice(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::notice, f, std::move(a)); }
    void error(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::error, f, std::move(a)); }
    void fault(std::string_view f, std::vector<LogArg> a = {}) const { log(LogLevel::fault, f, std::move(a)); }
    void info(LogFields k, std::string_view f, std::vector<LogArg> a = {}) const {
        log(LogLevel::info, std::move(k), f, std::move(a));
    }
    void notice(LogFields k, std::string_view f, std::vector<LogArg> a = {}) const {
        log(LogLevel::notice, std::move(k), f, std::move(a));
    }
    void error(LogFields k, std::string_view f, std::vector<LogArg> a = {}) const {
        log(LogLevel::error, std::move(k), f, std::move(a));
    }
    void fault(LogFields k, std::string_view f, std::vector<LogArg> a = {}) const {
        log(LogLevel::fault, std::move(k), f, std::move(a));
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
    LogFolding folding_ = LogFolding::byReason;
};

// Writes one line to standard output and flushes it (the daemon's key lines).
void printLine(std::string_view line);

}  // namespace quorrin
