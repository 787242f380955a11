/*
 * Turns log entries into lines of JSON and back, and decides where the log files sit and which
 * lines outlive a rotation. On the way out, line() takes a LogEntry and has timestamp() spell its
 * time. On the way back, readFolder() runs read() on each log file, which cuts the bytes into
 * lines for parseLine() and parseTimestamp() and keeps those in the wanted time range.
 * linesToKeep() searches the raw text instead of parsing it, so it depends on the exact key
 * spelling and compact layout that line() produces. The functions are static and hold no state
 * between calls.
 */
#include "platform/core/LogStore.hpp"

#include "platform/core/JSONText.hpp"
#include "platform/core/SafeFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/Paths.hpp"

namespace quorrin {

namespace {
constexpr std::size_t kMaxLine = 1 << 20;  // longer lines are not entries this code wrote

// Reads exactly n ASCII digits starting at `at`, with no sign or space accepted. A text that is
// too short gives false, so callers need no length check of their own, and `out` is written only
// on success. On "2025-03", at 5 with n 2 gives 3.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Division rounding towards minus infinity, where C++ rounds towards zero: -1 / 1000000 is 0, and
// the correction makes it -1. timestamp() needs this so that the microseconds left over are not
// negative before 1970.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

std::string LogStore::folder() {
    // A variable that is set but empty counts as unset.
    if (const char* d = std::getenv("QUORRIN_LOG_DIR"); d && *d) return d;
    return Paths::logsFolder();
}

namespace {
std::string fileIn(const std::string& dir, std::string_view program) {
    // Without a folder there is no path: joining anyway would give a file directly under "/".
    if (dir.empty()) return {};
    std::string name(program);
    std::replace(name.begin(), name.end(), '/', '_');
    // An empty name would give a file called just ".log.jsonl", which readFolder() passes over.
    if (name.empty() || name == "." || name == "..") name = "program";
    return dir + "/" + name + ".log.jsonl";
}
}  // namespace

std::string LogStore::defaultPath(std::string_view program) { return fileIn(folder(), program); }

std::string LogStore::systemPath(std::string_view program) { return fileIn(systemFolder, program); }

std::string LogStore::rotatedPath(const std::string& path) {
    constexpr std::string_view kSuffix = ".log.jsonl";
    if (path.ends_with(kSuffix)) return path.substr(0, path.size() - kSuffix.size()) + ".1" + std::string(kSuffix);
    return path + ".1";
}

std::string LogStore::keptPath(const std::string& path) {
    constexpr std::string_view kSuffix = ".log.jsonl";
    if (path.ends_with(kSuffix)) return path.substr(0, path.size() - kSuffix.size()) + ".kept" + std::string(kSuffix);
    return path + ".kept";
}

namespace {
// The lines are this program's own (LogStore::line): their fields are found as written,
// without reading each as JSON.
std::string_view fieldOf(std::string_view line, std::string_view key) {
    // The first match is the real field even when a logged text contains the key: quotes inside a
    // JSON string are escaped, so such a text holds \"messageType\" and does not match.
    const auto at = line.find(key);
    if (at == std::string_view::npos) return {};
    const auto from = at + key.size();
    // A number ends at the comma and a text at its closing quote. This suits only values that
    // contain none of the three characters, such as a level, a process number or a UUID; a message
    // would be cut short.
    const auto end = line.find_first_of(",\"}", from);
    return line.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// The process instance that wrote a line: its id and its boot.
std::string processOf(std::string_view line) {
    // The process number alone is not enough, since numbers are handed out again after a reboot.
    // Process 4242 of boot AB gives "4242/AB".
    return std::string(fieldOf(line, "\"processID\":")) + "/" + std::string(fieldOf(line, "\"bootUUID\":\""));
}

// Calls `visit` with each line that starts with '{', without its line break; blank lines and other
// text are passed over. The views point into `text`, so they must not outlive it.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // With no line break left, the whole rest was the line and `text` becomes empty, which
        // ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.front() == '{') visit(line);
    }
}
}  // namespace

std::string LogStore::linesToKeep(std::string_view text, std::string_view kept) {
    // A process's start-up is its first line, unless an earlier file had one of it already.
    std::unordered_set<std::string> started;
    // Processes already present in the kept file are marked as started, so their start-up is not
    // carried a second time.
    forEachLine(kept, [&](std::string_view line) { started.insert(processOf(line)); });
    std::string out;
    forEachLine(text, [&](std::string_view line) {
        const std::string_view level = fieldOf(line, "\"messageType\":\"");
        const bool first = started.insert(processOf(line)).second;
        if (first || level == "Error" || level == "Fault") {
            out.append(line);
            out.push_back('\n');
        }
    });
    return out;
}

std::string LogStore::timestamp(double t) {
    if (!std::isfinite(t) || std::fabs(t) > 1e13) t = 0;
    // Rounded to whole microseconds before the split, so that a carry reaches the seconds:
    // 1.9999996 becomes 2000000 and prints as second 2 with .000000, not as second 1 with a
    // seven-digit fraction.
    std::int64_t micros = std::llround(t * 1e6);
    // For -0.25 this gives second -1 and 750000 microseconds, which parseTimestamp() adds up to
    // -0.25 again.
    std::int64_t secs = floorDiv(micros, 1'000'000);
    int us = static_cast<int>(micros - secs * 1'000'000);
    time_t tt = static_cast<time_t>(secs);
    tm local{};
    ::localtime_r(&tt, &local);
    // Seconds east of UTC. The sign is taken off first so that the division and remainder work on
    // a positive number: -12600 prints as -0330.
    long off = local.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}{}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, us, sign, off / 3600,
                       (off % 3600) / 60);
}

std::optional<double> LogStore::parseTimestamp(std::string_view s) {
    // YYYY-MM-DD HH:MM:SS[.fraction](+HHMM|-HHMM|Z)
    int year, mon, day, hour, min, sec;
    // The order of the tests matters: the first digits() call proves only four characters, so the
    // size test must come before s[4] and the other direct indexes, which go up to 16.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mon) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, min) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    // Second 60 is accepted for leap seconds; timegm carries it into the next minute.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return std::nullopt;
    std::size_t i = 19;
    double fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        double scale = 0.1;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Each digit weighs a tenth of the one before, for any number of digits: ".25" adds 2
            // * 0.1 and 5 * 0.01.
            fraction += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // A point with no digit after it is refused.
        if (i == start) return std::nullopt;
    }
    long offset = 0;
    if (i < s.size() && s[i] == 'Z') {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        // Both +0100 and +01:00 are read. The colon moves the minutes from i + 3 to i + 4 and
        // makes the offset six characters long instead of five.
        bool colon = i + 3 < s.size() && s[i + 3] == ':';
        if (!digits(s, i + 1, 2, oh) || !digits(s, i + (colon ? 4 : 3), 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // +0530 gives 19800 seconds. The sign is read from s[i], so this must come before i moves
        // on.
        offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
        i += colon ? 6 : 5;
    } else {
        // A text without an offset is refused, because local time alone does not say which instant
        // is meant.
        return std::nullopt;
    }
    // Anything left after the offset makes the whole text invalid.
    if (i != s.size()) return std::nullopt;
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    // timegm reads the fields as if they were UTC, whatever the process's time zone; taking the
    // offset away then gives the real instant. 10:11:12+0100 is 09:11:12 UTC.
    time_t utc = ::timegm(&t);
    return static_cast<double>(utc - offset) + fraction;
}

std::string LogStore::line(const LogEntry& e) {
    // Written by hand (one buffer, no tree): the same bytes as the library's dump below,
    // which serves only when a text is not valid UTF-8.
    std::string out;
    out.reserve(192 + e.subsystem.size() + e.category.size() + e.processImagePath.size() + e.message.size());
    // Run as a lambda so that any text appendString() refuses leaves at once; the half-built `out`
    // is then abandoned and the entry is built again through the library.
    const bool written = [&] {
        out += "{\"timestamp\":";
        if (!json_text::appendString(out, timestamp(e.time))) return false;
        out += ",\"messageType\":";
        if (!json_text::appendString(out, rawValue(e.level))) return false;
        out += ",\"subsystem\":";
        if (!json_text::appendString(out, e.subsystem)) return false;
        out += ",\"category\":";
        if (!json_text::appendString(out, e.category)) return false;
        // The two numbers go out without quotes, as processOf() expects when it looks for the
        // process number.
        out += fmt::format(",\"processID\":{},\"userID\":{},\"processImagePath\":", e.pid, e.uid);
        if (!json_text::appendString(out, e.processImagePath)) return false;
        out += ",\"bootUUID\":";
        if (!json_text::appendString(out, e.bootUUID)) return false;
        out += ",\"eventMessage\":";
        if (!json_text::appendString(out, e.message)) return false;
        if (!e.fields.empty()) {
            out += ",\"fields\":{";
            bool first = true;
            for (const auto& [key, value] : e.fields.items) {
                // Puts a comma before each field but the first.
                if (!std::exchange(first, false)) out += ',';
                if (!json_text::appendString(out, key)) return false;
                out += ':';
                if (!json_text::appendString(out, value)) return false;
            }
            out += '}';
        }
        out += '}';
        return true;
    }();
    if (written) return out;
    // The ordered type keeps the keys in the order they are set, where plain json would sort them
    // by name.
    nlohmann::ordered_json j;
    j["timestamp"] = timestamp(e.time);
    j["messageType"] = rawValue(e.level);
    j["subsystem"] = e.subsystem;
    j["category"] = e.category;
    j["processID"] = e.pid;
    j["userID"] = e.uid;
    j["processImagePath"] = e.processImagePath;
    j["bootUUID"] = e.bootUUID;
    j["eventMessage"] = e.message;
    if (!e.fields.empty()) {
        nlohmann::ordered_json fields = nlohmann::ordered_json::object();
        for (const auto& [key, value] : e.fields.items) fields[key] = value;
        j["fields"] = std::move(fields);
    }
    // An indent of -1 gives compact text on one line, with line breaks inside a message escaped.
    // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LogEntry> LogStore::parseLine(std::string_view text) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value.
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // A field of the wrong type is treated like a missing one. The pointer refers into `j`, so it
    // holds only while `j` does.
    auto str = [&](const char* key) -> const std::string* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = j.find(key);
        if (it == j.end()) return std::nullopt;
        if (it->is_number_unsigned()) {
            auto u = it->get<std::uint64_t>();
            // A value above the int64 range counts as absent instead of wrapping to a negative
            // number.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (it->is_number_integer()) return it->get<std::int64_t>();
        return std::nullopt;
    };
    LogEntry e;
    const std::string* subsystem = str("subsystem");
    const std::string* message = str("eventMessage");
    // Subsystem, message and a readable time are required. Any other field that is missing or of
    // the wrong type leaves the default of LogEntry in place.
    if (!subsystem || !message) return std::nullopt;
    // The time may be text in the form timestamp() writes, or a plain number of seconds since
    // 1970.
    std::optional<double> time;
    if (auto* ts = str("timestamp"))
        time = parseTimestamp(*ts);
    else if (auto it = j.find("timestamp"); it != j.end() && it->is_number())
        time = it->get<double>();
    if (!time || !std::isfinite(*time)) return std::nullopt;
    e.time = *time;
    e.subsystem = *subsystem;
    e.message = *message;
    if (auto* c = str("category")) e.category = *c;
    // An unknown level name does not lose the entry: it is read as a notice.
    if (auto* m = str("messageType")) e.level = logLevelFrom(*m).value_or(LogLevel::notice);
    // A number that does not fit an int is left out, since the cast would turn it into some other
    // process's number.
    if (auto pid = integer("processID"); pid && *pid >= std::numeric_limits<int>::min() &&
                                         *pid <= std::numeric_limits<int>::max())
        e.pid = static_cast<int>(*pid);
    if (auto uid = integer("userID")) e.uid = *uid;
    if (auto* p = str("processImagePath")) e.processImagePath = *p;
    if (auto* b = str("bootUUID")) e.bootUUID = *b;
    // Fields of text only, in the line's order.
    if (auto it = j.find("fields"); it != j.end() && it->is_object())
        for (const auto& [key, value] : it->items())
            if (value.is_string()) e.fields.items.emplace_back(key, value.get<std::string>());
    return e;
}

std::vector<LogEntry> LogStore::read(const std::string& path, double from, double to) {
    std::vector<LogEntry> out;
    // A log file sits in the user's folder: a FIFO or a link in its place is not read, and
    // only the bytes present when it was opened are.
    auto file = SafeFile::open(path, SafeFileOptions{SIZE_MAX, false});
    if (!file.ok()) return out;
    const int fd = file.fd();
    std::uint64_t left = file.size();
    // The line being put together, which may span several reads of the buffer.
    std::string pending;
    bool overlong = false;  // dropping the rest of a line that passed kMaxLine
    auto take = [&](std::string_view line) {
        if (auto e = parseLine(line); e && e->time >= from && e->time <= to) out.push_back(std::move(*e));
    };
    char buffer[64 * 1024];
    while (left > 0) {
        ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left)));
        if (n < 0 && errno == EINTR) continue;
        // An error, or an end reached early because the file shrank, stops the reading; entries
        // already collected are still returned.
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            auto nl = chunk.find('\n');
            std::string_view part = chunk.substr(0, nl);
            if (!overlong) {
                // Tested before appending, so `pending` does not grow past kMaxLine however long
                // the line is. From here its bytes are dropped until the next line break, even
                // across buffers.
                if (pending.size() + part.size() > kMaxLine) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(part);
                }
            }
            // The line goes on in the next buffer, so `pending` and `overlong` must keep their
            // values.
            if (nl == std::string_view::npos) break;
            if (!overlong) take(pending);
            pending.clear();
            overlong = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!overlong && !pending.empty()) take(pending);  // a last line without its line break
    return out;
}

std::vector<LogEntry> LogStore::readFolder(const std::string& dir, double from, double to) {
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that is missing or cannot be listed sets `ec`, so the result is empty and nothing
    // is thrown.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        constexpr std::string_view kSuffix = ".log.jsonl";
        if (name.size() > kSuffix.size() && name.ends_with(kSuffix) && it->is_regular_file(ec)) files.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It also puts
    // "a.1.log.jsonl" and "a.kept.log.jsonl" before "a.log.jsonl", so at equal times the rotated
    // lines come first.
    std::sort(files.begin(), files.end());
    std::vector<LogEntry> out;
    for (auto& f : files) {
        auto part = read(f, from, to);
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    // The sort must be stable: entries with the same time keep their order within a file, and the
    // file order set above.
    std::stable_sort(out.begin(), out.end(), [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
    return out;
}

}  // namespace quorrin
