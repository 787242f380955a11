#include "platform/core/Log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/LogRepeats.hpp"
#include "platform/core/SafeFile.hpp"
#include "platform/core/LogStore.hpp"

namespace quorrin {

namespace {
struct SinkState {
    std::mutex lock;
    int fd = -1;
    bool journal = false;        // fd is the standard error that systemd's journal reads
    int nativeFd = -1;           // the journal's own socket, connected; -1: lines on fd
    std::string identifier;      // SYSLOG_IDENTIFIER of the journal's messages
    std::string path;            // of the open file
    std::uint64_t size = 0;      // bytes in it, as far as this process knows
    std::uint64_t sizeLimit = LogSink::kDefaultSizeLimit;
    LogRepeats repeats;
    // Mirrors fd >= 0, read without the lock to skip formatting lines no file will take.
    std::atomic<bool> fileOpen{false};
    // The observer, with how many of its calls are under way (they run without the lock).
    struct Observer {
        std::function<void(const LogEntry&)> call;
        int running = 0;
    };
    std::shared_ptr<Observer> observer;
    std::condition_variable observerIdle;
    // Mirrors whether `observer` is set, read without the lock.
    std::atomic<bool> observed{false};
};
// Set while this thread runs the observer (which may log, or replace itself).
thread_local bool tInObserver = false;
// Never destroyed: background threads may still log while the program exits.
SinkState& sink() {
    static SinkState* s = new SinkState;
    return *s;
}

// Facts of this process that every entry carries; read once. The process and user ids are
// read again in a forked child (the fork handler clears them); no program here changes its
// user id after it has started logging.
std::atomic<pid_t> cachedPid{0};
std::atomic<std::int64_t> cachedUid{-1};

void forgetIdsInChild() {
    cachedPid.store(0, std::memory_order_relaxed);
    cachedUid.store(-1, std::memory_order_relaxed);
}

void watchForks() {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, forgetIdsInChild) == 0;
    (void)registered;
}

pid_t processID() {
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        watchForks();
        pid = ::getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::int64_t userID() {
    std::int64_t uid = cachedUid.load(std::memory_order_relaxed);
    if (uid < 0) {
        watchForks();
        uid = static_cast<std::int64_t>(::getuid());
        cachedUid.store(uid, std::memory_order_relaxed);
    }
    return uid;
}

const std::string& processImagePath() {
    static const std::string* path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return new std::string(ec ? std::string() : p.string());
    }();
    return *path;
}
const std::string& bootUUID() {
    static const std::string* id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string s;
        std::getline(in, s);
        return new std::string(s);
    }();
    return *id;
}

void makeFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return;
    makeFolder(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}
}  // namespace

const std::string* LogFields::find(std::string_view key) const {
    for (const auto& [k, v] : items)
        if (k == key) return &v;
    return nullptr;
}

bool LogFields::holds(const LogFields& wanted) const {
    for (const auto& [key, value] : wanted.items) {
        const std::string* mine = find(key);
        if (!mine || *mine != value) return false;
    }
    return true;
}

const char* rawValue(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "Debug";
        case LogLevel::info: return "Info";
        case LogLevel::notice: return "Default";
        case LogLevel::error: return "Error";
        case LogLevel::fault: return "Fault";
    }
    return "Default";
}

std::optional<LogLevel> logLevelFrom(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "debug") return LogLevel::debug;
    if (lower == "info") return LogLevel::info;
    if (lower == "default" || lower == "notice") return LogLevel::notice;
    if (lower == "error") return LogLevel::error;
    if (lower == "fault") return LogLevel::fault;
    return std::nullopt;
}

namespace {
int openForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::uint64_t sizeOf(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void writeWhole(int fd, const std::string& line) {
    // One write per entry keeps lines whole between writers using O_APPEND.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// Before the previous file is replaced, its start-up lines and its errors and faults are
// carried to the kept file (LogStore::keptPath), which keeps its newest lines within the
// size limit. With s.lock held.
void carryKeptLocked(const SinkState& s) {
    const std::string previous = LogStore::rotatedPath(s.path);
    auto old = SafeFile::read(previous, SafeFileOptions{static_cast<std::size_t>(2 * s.sizeLimit + 65536), false});
    if (!old.ok()) return;
    const std::string keptPath = LogStore::keptPath(s.path);
    auto kept = SafeFile::read(keptPath, SafeFileOptions{static_cast<std::size_t>(2 * s.sizeLimit + 65536), false});
    std::string all = kept.ok() ? std::move(kept.bytes) : std::string();
    const std::string carried = LogStore::linesToKeep(old.bytes, all);
    if (carried.empty()) return;
    if (!all.empty() && all.back() != '\n') all.push_back('\n');
    all += carried;
    // The oldest lines go first, whole.
    std::string_view keep(all);
    while (keep.size() > s.sizeLimit) {
        const auto nl = keep.find('\n');
        keep.remove_prefix(nl == std::string_view::npos ? keep.size() : nl + 1);
    }
    AtomicFile::write(keptPath, keep, 0600);
}

// The file is full: it becomes the previous one (replacing an older one, whose lines that
// matter are carried to the kept file first) and a new file takes its place. Another
// process may have done so already (its own copy of the program, writing the same file):
// then only the new file is opened. With s.lock held.
void rotateLocked(SinkState& s) {
    struct stat held{}, named{};
    const bool stillOurs = ::fstat(s.fd, &held) == 0 && ::lstat(s.path.c_str(), &named) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (stillOurs) carryKeptLocked(s);
    if (stillOurs && ::rename(s.path.c_str(), LogStore::rotatedPath(s.path).c_str()) != 0) {
        // It cannot be moved away: the file stays as it is and takes no more lines.
        ::close(s.fd);
        s.fd = -1;
        s.fileOpen.store(false, std::memory_order_relaxed);
        return;
    }
    int fd = openForAppending(s.path);
    ::close(s.fd);
    s.fd = fd;
    s.size = fd >= 0 ? sizeOf(fd) : 0;
    s.fileOpen.store(fd >= 0, std::memory_order_relaxed);
}

// The syslog priority journald reads from a "<N>" prefix.
int priority(LogLevel level) {
    switch (level) {
        case LogLevel::fault: return 2;   // LOG_CRIT
        case LogLevel::error: return 3;   // LOG_ERR
        case LogLevel::notice: return 5;  // LOG_NOTICE
        case LogLevel::info: return 6;    // LOG_INFO
        case LogLevel::debug: return 7;   // LOG_DEBUG
    }
    return 5;
}

// One field of the journal's protocol: "KEY=value\n", or, for a value that holds a line
// break, the key, a line break, the value's length (64 bits, little-endian) and the value.
void appendJournalField(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    if (value.find('\n') == std::string_view::npos) {
        out += '=';
        out += value;
    } else {
        out += '\n';
        std::uint64_t n = value.size();
        for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        out += value;
    }
    out += '\n';
}

// The journal's name of a line's field: QUORRIN_ and the key in capitals, any character but
// a letter, a digit or "_" as "_".
std::string journalKey(std::string_view key) {
    std::string out = "QUORRIN_";
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        out += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::toupper(u)) : '_';
    }
    return out;
}

// The entry as one message of the journal's protocol; false when the journal did not take it.
bool sendNativeLocked(const SinkState& s, const LogEntry& entry, const std::string& text) {
    std::string message;
    message.reserve(text.size() + 128);
    appendJournalField(message, "PRIORITY", std::to_string(priority(entry.level)));
    if (!s.identifier.empty()) appendJournalField(message, "SYSLOG_IDENTIFIER", s.identifier);
    appendJournalField(message, "MESSAGE", text);
    for (const auto& [key, value] : entry.fields.items) appendJournalField(message, journalKey(key), value);
    ssize_t n;
    do {
        n = ::send(s.nativeFd, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(message.size());
}

void appendLocked(SinkState& s, const LogEntry& entry) {
    if (s.fd < 0) return;
    if (s.journal) {
        // One line an entry: the journal stamps the time, the process and the unit itself.
        std::string text = fmt::format("[{}:{}] {}", entry.subsystem, entry.category, entry.message);
        std::replace(text.begin(), text.end(), '\n', ' ');
        // Where the journal's socket does not take it, its line on standard error (without
        // its fields).
        if (s.nativeFd >= 0 && sendNativeLocked(s, entry, text)) return;
        writeWhole(s.fd, fmt::format("<{}>{}\n", priority(entry.level), text));
        return;
    }
    const std::string line = LogStore::line(entry) + "\n";
    if (s.size > 0 && s.size + line.size() > s.sizeLimit) rotateLocked(s);
    if (s.fd < 0) return;
    writeWhole(s.fd, line);
    s.size += line.size();
}

// Stops writing where the entries went (file, journal). With s.lock held.
void closeLocked(SinkState& s) {
    if (s.fd >= 0) ::close(s.fd);
    if (s.nativeFd >= 0) ::close(s.nativeFd);
    s.fd = s.nativeFd = -1;
    s.journal = false;
    s.fileOpen.store(false, std::memory_order_relaxed);
}

void flushRepeatsLocked(SinkState& s) {
    std::vector<LogEntry> summaries;
    s.repeats.flush(summaries);
    for (const auto& e : summaries) appendLocked(s, e);
}
}  // namespace

bool LogSink::openFile(const std::string& path) {
    if (!path.empty()) makeFolder(std::filesystem::path(path).parent_path());
    int fd = path.empty() ? -1 : openForAppending(path);
    auto& s = sink();
    std::lock_guard g(s.lock);
    flushRepeatsLocked(s);
    closeLocked(s);
    s.fd = fd;
    s.path = path;
    s.size = fd >= 0 ? sizeOf(fd) : 0;
    s.fileOpen.store(fd >= 0, std::memory_order_relaxed);
    return fd >= 0;
}

bool LogSink::openDefault(std::string_view program) { return openFile(LogStore::defaultPath(program)); }

bool LogSink::standardErrorIsJournal() {
    // systemd sets $JOURNAL_STREAM to "<device>:<inode>" of the stream it connects to the
    // journal; it holds only while standard error is still that stream.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    struct stat st{};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return std::string(stream) == fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev),
                                              static_cast<unsigned long long>(st.st_ino));
}

bool LogSink::openJournal(const std::string& socketPath, std::string identifier) {
    int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int native = -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd >= 0 && !socketPath.empty() && socketPath.size() < sizeof address.sun_path) {
        socketPath.copy(address.sun_path, socketPath.size());
        native = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (native >= 0 && ::connect(native, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(native);
            native = -1;
        }
    }
    auto& s = sink();
    std::lock_guard g(s.lock);
    flushRepeatsLocked(s);
    closeLocked(s);
    s.fd = fd;
    s.journal = fd >= 0;
    s.nativeFd = native;
    s.identifier = std::move(identifier);
    s.path.clear();
    s.size = 0;
    s.fileOpen.store(fd >= 0, std::memory_order_relaxed);
    return fd >= 0;
}

LogSink::Destination LogSink::openSystem(std::string_view program) {
    if (const char* d = std::getenv("QUORRIN_LOG_DIR"); d && *d)
        return openDefault(program) ? Destination::file : Destination::none;
    if (standardErrorIsJournal())
        return openJournal(kJournalSocket, std::string(program)) ? Destination::journal : Destination::none;
    return openFile(LogStore::systemPath(program)) ? Destination::file : Destination::none;
}

void LogSink::closeFile() {
    auto& s = sink();
    std::lock_guard g(s.lock);
    flushRepeatsLocked(s);
    closeLocked(s);
}

void LogSink::flush() {
    auto& s = sink();
    std::lock_guard g(s.lock);
    flushRepeatsLocked(s);
}

void LogSink::setSizeLimit(std::uint64_t bytes) {
    auto& s = sink();
    std::lock_guard g(s.lock);
    s.sizeLimit = bytes;
}

void LogSink::setObserver(std::function<void(const LogEntry&)> observer) {
    auto& s = sink();
    std::shared_ptr<SinkState::Observer> old;  // let go once the lock is: what it holds may log
    std::unique_lock g(s.lock);
    old = std::move(s.observer);
    if (observer) s.observer = std::make_shared<SinkState::Observer>(SinkState::Observer{std::move(observer), 0});
    s.observed.store(static_cast<bool>(s.observer), std::memory_order_relaxed);
    // A call of the old observer under way on another thread ends first: what it captured
    // may go once this returns.
    if (old && !tInObserver) s.observerIdle.wait(g, [&] { return old->running == 0; });
}

bool LogSink::stores(LogLevel level) {
    auto& s = sink();
    if (s.observed.load(std::memory_order_relaxed)) return true;
    return level != LogLevel::debug && s.fileOpen.load(std::memory_order_relaxed);
}

void LogSink::write(const LogEntry& entry) {
    auto& s = sink();
    // Debug entries are not kept on disk, as the system log keeps none: they reach the
    // observer only.
    const bool keep = entry.level != LogLevel::debug;
    std::shared_ptr<SinkState::Observer> observer;
    {
        std::lock_guard g(s.lock);
        observer = s.observer;
        if (observer) ++observer->running;
        if (keep && s.fd >= 0) {
            // The file gets a burst of one line once, with a count (the observer every entry).
            std::vector<LogEntry> lines;
            s.repeats.admit(entry, lines);
            for (const auto& e : lines) appendLocked(s, e);
        }
    }
    if (observer) {
        const bool nested = std::exchange(tInObserver, true);
        try {
            observer->call(entry);
        } catch (...) {
        }
        tInObserver = nested;
        {
            std::lock_guard g(s.lock);
            --observer->running;
        }
        s.observerIdle.notify_all();
    }
}

std::string LogSink::render(std::string_view format, const std::vector<LogArg>& args, bool redact) {
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < args.size()) {
            const auto& a = args[next++];
            out += (redact && a.isPrivate) ? std::string("<private>") : a.text;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Logger::log(LogLevel level, std::string_view format, std::vector<LogArg> args) const {
    log(level, LogFields{}, format, std::move(args));
}

void Logger::log(LogLevel level, LogFields fields, std::string_view format, std::vector<LogArg> args) const {
    if (!enabled(level)) return;
    LogEntry e;
    e.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    e.subsystem = subsystem_;
    e.category = category_;
    e.level = level;
    e.message = LogSink::render(format, args, true);
    e.reason = reasonOf(format);
    e.folds = folding_ == LogFolding::byReason;
    e.pid = static_cast<int>(processID());
    e.uid = userID();
    e.processImagePath = processImagePath();
    e.bootUUID = bootUUID();
    e.fields = std::move(fields);
    LogSink::write(e);
}

std::string Logger::reasonOf(std::string_view format) {
    // A leading tag ("[activity] ") and the placeholders are not the line's own words.
    std::string_view words = format;
    if (words.starts_with('[')) {
        const auto close = words.find("] ");
        if (close != std::string_view::npos) words.remove_prefix(close + 2);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == '{' && i + 1 < words.size() && words[i + 1] == '}') {
            ++i;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(words[i]))) return std::string(format);
    }
    return {};
}

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorrin
