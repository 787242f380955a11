/*
 * Reads facts about processes from a /proc tree: pids, parent, start time, effective user, tracer,
 * executable, arguments and environment. The stat, status and cmdline texts go to parsers that
 * touch no file themselves. Query results are not cached, and a process may end between two reads,
 * so callers must expect empty results. The tracer is the exception: 0 stands for a value that is
 * missing or malformed.
 */
#include "platform/process/ProcessInfo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace quorrin {
namespace {

// Reads a small /proc file whole; nothing when it cannot be opened.
std::optional<std::string> readAll(const std::string& path, std::size_t limit = 1 << 20) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        // /proc files report no useful size, so the text is read until end of file. A read error
        // other than EINTR drops what was collected.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Tested after appending, so the result can pass `limit` by less than one buffer. Longer
        // files are cut, not refused.
        if (out.size() >= limit) break;
    }
    ::close(fd);
    return out;
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number that fits the type: "12a", " 5" and an empty text give
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::live() {
    static auto instance = std::make_shared<ProcFileSystem>("/proc");
    return instance;
}

std::vector<pid_t> ProcFileSystem::allPids() const {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return pids;
    while (dirent* e = ::readdir(dir)) {
        // Process directories have purely numeric names; number() rejects entries such as "self".
        if (auto pid = number<pid_t>(e->d_name); pid && *pid > 0) pids.push_back(*pid);
    }
    ::closedir(dir);
    return pids;
}

std::optional<ProcessRecord> ProcFileSystem::parseStat(pid_t pid, const std::string& statText) {
    // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    //  stime cutime cstime priority nice threads itrealvalue starttime ..." — comm may hold
    // spaces and parentheses, so the fields are counted from the last ')'.
    auto close = statText.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(statText.substr(close + 1));
    std::vector<std::string> fields;
    std::string f;
    while (in >> f && fields.size() < 20) fields.push_back(f);
    // Counting the state as 0, the parent is fields[1] and the start time fields[19], so fewer
    // than 20 fields cannot hold it. In "7 (a) b) S 1 ..." the last ')' leaves "S 1 ...", which
    // gives parent 1.
    if (fields.size() < 20) return std::nullopt;
    auto ppid = number<pid_t>(fields[1]);
    auto start = number<std::uint64_t>(fields[19]);
    if (!ppid || !start) return std::nullopt;
    ProcessRecord r;
    r.pid = pid;
    r.parent = *ppid;
    r.startTime = *start;
    return r;
}

std::optional<uid_t> ProcFileSystem::parseEffectiveUID(const std::string& statusText) {
    std::istringstream in(statusText);
    std::string line;
    while (std::getline(in, line)) {
        // The prefix must stand at position 0. The line lists the real, effective, saved and
        // filesystem IDs in that order: "Uid: 1000 0 0 0" yields 0.
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        std::string real, effective;
        if (!(ids >> real >> effective)) return std::nullopt;
        return number<uid_t>(effective);
    }
    return std::nullopt;
}

pid_t ProcFileSystem::parseTracer(const std::string& statusText) {
    // The newline in the key ties the match to the start of a line, so the same text inside
    // another line's value is passed over.
    constexpr std::string_view key = "\nTracerPid:";
    auto at = statusText.find(key);
    if (at == std::string::npos) return 0;
    at += key.size();
    while (at < statusText.size() && (statusText[at] == ' ' || statusText[at] == '\t')) ++at;
    auto end = statusText.find('\n', at);
    if (end == std::string::npos) end = statusText.size();
    return number<pid_t>(std::string_view(statusText).substr(at, end - at)).value_or(0);
}

std::vector<std::string> ProcFileSystem::parseCmdline(const std::string& cmdline, std::size_t maxArguments) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < cmdline.size() && args.size() < maxArguments) {
        // For "ls", NUL, "-l", NUL the ends are 2 and 5 and `i` goes 0, 3, 6, giving two
        // arguments. Two NULs in a row yield an empty argument, and a last piece without its NUL,
        // as a cut read leaves it, is kept.
        auto end = cmdline.find('\0', i);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(i, end - i));
        i = end + 1;
    }
    return args;
}

std::optional<ProcessRecord> ProcFileSystem::record(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    const std::string dir = root_ + "/" + std::to_string(pid);
    auto stat = readAll(dir + "/stat");
    if (!stat) return std::nullopt;
    auto r = parseStat(pid, *stat);
    if (!r) return std::nullopt;
    // Both files are needed: if the process ends after its stat was read, nothing is returned
    // rather than a half-filled record.
    auto status = readAll(dir + "/status");
    if (!status) return std::nullopt;
    auto uid = parseEffectiveUID(*status);
    if (!uid) return std::nullopt;
    r->effectiveUID = *uid;
    r->tracer = parseTracer(*status);
    return r;
}

std::optional<std::string> ProcFileSystem::executablePath(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    const std::string link = root_ + "/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // readlink neither terminates the text nor reports truncation, so a result that fills all 4096
    // bytes counts as cut and is refused; 4095 is the longest accepted.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    // The kernel marks an executable that was removed or replaced while running.
    constexpr std::string_view deleted = " (deleted)";
    // "/usr/bin/foo (deleted)" loses its last 10 characters and becomes "/usr/bin/foo".
    if (buf.size() > deleted.size() && buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
    return buf;
}

std::optional<ProgramAndArguments> ProcFileSystem::programAndArguments(pid_t pid, std::size_t maxArguments) const {
    auto program = executablePath(pid);
    if (!program) return std::nullopt;
    ProgramAndArguments out;
    out.program = std::move(*program);
    // The program is required, the arguments are not: an unreadable cmdline leaves them empty.
    // Argument 0 is among them and counts towards `maxArguments`.
    if (auto cmdline = readAll(root_ + "/" + std::to_string(pid) + "/cmdline", 256 * 1024))
        out.arguments = parseCmdline(*cmdline, maxArguments);
    return out;
}

std::optional<std::string> ProcFileSystem::environmentValue(pid_t pid, std::string_view name) const {
    const auto environment = readAll(root_ + "/" + std::to_string(pid) + "/environ", 256 * 1024);
    if (!environment) return std::nullopt;
    const std::string_view all(*environment);
    for (std::size_t at = 0; at < all.size();) {
        auto end = all.find('\0', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view entry = all.substr(at, end - at);
        // Testing for '=' right after the name keeps "PATH" from matching "PATHS=x". "PATH=" does
        // match and gives an empty string, which differs from nothing. The first match wins.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace quorrin
