#include "extension/System/Provenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace quorrin {
namespace {

// A tool's identifier: short, of letters, digits, dots and dashes (nothing else is believed).
constexpr std::size_t longestTool = 128;
// Files the record holds at most (it is written whole at each mark).
constexpr std::size_t recordLimit = 100'000;

bool plausibleTool(std::string_view tool) {
    if (tool.empty() || tool.size() > longestTool) return false;
    for (char c : tool)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

bool noAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// A line shorter than this, once its surrounding blanks are gone, tells nothing of who wrote
// it ("fi", "}", "done", "end").
constexpr std::size_t shortestLine = 6;
// The lines' attribute: one byte, then each digest in 4 bytes, least significant first. The
// byte says whether they are final (no run can change the file any more) or the lines of a
// run's last close (one of its processes may still change it through a shared mapping).
constexpr char finalLines = 'L', closeLines = 'P';

std::uint32_t digestOf(std::string_view line) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : line) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::string encodeLines(const std::vector<std::uint32_t>& digests, bool final) {
    std::string out(1, final ? finalLines : closeLines);
    for (std::uint32_t d : digests)
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((d >> shift) & 0xff);
    return out;
}

struct Lines {
    std::vector<std::uint32_t> digests;
    bool final = false;
    bool operator==(const Lines&) const = default;
};

// The lines kept beside a file's mark; nothing when there are none, or none this class wrote.
std::optional<Lines> keptLines(int fd) {
    std::string value(1 + 4 * Provenance::linesLimit, '\0');
    const ssize_t n = ::fgetxattr(fd, Provenance::linesAttribute, value.data(), value.size());
    if (n < 5 || (value[0] != finalLines && value[0] != closeLines) || (n - 1) % 4 != 0) return std::nullopt;
    Lines out;
    out.final = value[0] == finalLines;
    for (ssize_t at = 1; at < n; at += 4) {
        std::uint32_t d = 0;
        for (int i = 0; i < 4; ++i) d |= static_cast<std::uint32_t>(static_cast<unsigned char>(value[at + i])) << (8 * i);
        out.digests.push_back(d);
    }
    return out;
}

// Sets the lines beside the mark (none: removed); true when they changed.
bool setLines(int fd, const std::optional<Lines>& kept, std::optional<Lines> lines) {
    if (lines && (lines->digests.empty() || lines->digests.size() > Provenance::linesLimit)) lines.reset();
    if (!lines) return kept && ::fremovexattr(fd, Provenance::linesAttribute) == 0;
    if (kept == lines) return false;
    const std::string value = encodeLines(lines->digests, lines->final);
    if (::fsetxattr(fd, Provenance::linesAttribute, value.data(), value.size(), 0) == 0) return true;
    // Too many for the filesystem's room (ext4 gives one block to a file's attributes): none.
    return ::fremovexattr(fd, Provenance::linesAttribute) == 0;
}

#ifndef AT_HANDLE_FID
constexpr int AT_HANDLE_FID = 0x200;
#endif

// An identity as this class writes one: short, of letters, digits, ':' and '.'.
bool plausibleIdentity(std::string_view identity) {
    if (identity.size() > 300) return false;
    for (char c : identity)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    return true;
}

}  // namespace

Provenance::Provenance(std::string recordFile) : recordFile_(std::move(recordFile)) {}

std::string Provenance::liveRecordFile() {
    const char* state = std::getenv("QUORRIN_ES_STATE_DIR");
    const std::string folder = state && state[0] == '/' ? state : "/var/lib/fr.quorrin.app.endpointsecurity";
    ::mkdir(folder.c_str(), 0700);
    return folder + "/provenance";
}

std::optional<Provenance::Key> Provenance::keyOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string Provenance::identityOf(int fd, std::string_view like) {
    if (!like.starts_with('h')) {
        struct statx born {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME))
            return "b" + std::to_string(born.stx_btime.tv_sec) + "." + std::to_string(born.stx_btime.tv_nsec);
        if (like.starts_with('b')) return {};
    }
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    int mount = 0;
    bool got = false;
    for (int flags : {AT_EMPTY_PATH, AT_EMPTY_PATH | AT_HANDLE_FID}) {
        handle.header.handle_bytes = MAX_HANDLE_SZ;
        if ((got = ::name_to_handle_at(fd, "", &handle.header, &mount, flags) == 0)) break;
    }
    if (!got || handle.header.handle_bytes > MAX_HANDLE_SZ) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "h" + std::to_string(handle.header.handle_type) + ":";
    for (unsigned i = 0; i < handle.header.handle_bytes; ++i) {
        out += digits[handle.header.f_handle[i] >> 4];
        out += digits[handle.header.f_handle[i] & 15];
    }
    return out;
}

std::optional<std::vector<std::uint32_t>> Provenance::linesOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(contentLimit))
        return std::nullopt;
    // A byte more than it has, to see it grow past the limit while read.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Grown while read.
    if (got > static_cast<std::size_t>(st.st_size)) return std::nullopt;
    text.resize(got);
    std::vector<std::uint32_t> digests;
    std::string_view rest(text);
    for (bool first = true; !rest.empty(); first = false) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        constexpr std::string_view blanks = " \t\r\v\f";
        const auto from = line.find_first_not_of(blanks);
        if (from == std::string_view::npos) continue;
        line = line.substr(from, line.find_last_not_of(blanks) - from + 1);
        if (line.size() < shortestLine || (first && line.starts_with("#!"))) continue;
        digests.push_back(digestOf(line));
    }
    std::sort(digests.begin(), digests.end());
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
    return digests;
}

bool Provenance::keepLines(int fd, bool closed) {
    // None that can tell the run's content from another's: none kept, the mark stays.
    std::optional<Lines> lines;
    if (closed)
        if (auto digests = linesOf(fd)) lines = Lines{std::move(*digests), false};
    return setLines(fd, keptLines(fd), std::move(lines));
}

bool Provenance::settle(int fd) {
    std::lock_guard g(content_);
    const auto kept = keptLines(fd);
    if (!kept || kept->final) return false;
    // What its runs left through a mapping since its close is theirs too, and so is the
    // user's change meanwhile (it cannot be told from theirs).
    std::optional<Lines> lines;
    if (auto now = linesOf(fd)) {
        lines = Lines{kept->digests, true};
        lines->digests.insert(lines->digests.end(), now->begin(), now->end());
        std::sort(lines->digests.begin(), lines->digests.end());
        lines->digests.erase(std::unique(lines->digests.begin(), lines->digests.end()), lines->digests.end());
    }
    return setLines(fd, kept, std::move(lines));
}

bool Provenance::runsContentGone(int fd) const {
    const auto kept = keptLines(fd);
    if (!kept || !kept->final) return false;
    const auto now = linesOf(fd);
    if (!now) return false;
    // Both sorted: any one line of the run's still there keeps the mark.
    const auto& run = kept->digests;
    std::size_t i = 0, j = 0;
    while (i < run.size() && j < now->size()) {
        if (run[i] == (*now)[j]) return false;
        if (run[i] < (*now)[j]) ++i;
        else ++j;
    }
    return true;
}

void Provenance::onCleared(std::function<void(int fd, const std::string& tool)> cleared) {
    std::lock_guard g(content_);
    cleared_ = std::move(cleared);
}

std::optional<std::string> Provenance::of(int fd) const {
    char value[longestTool + 1];
    const ssize_t n = ::fgetxattr(fd, attribute, value, sizeof value);
    if (n > 0) {
        std::string tool(value, static_cast<std::size_t>(n));
        if (!plausibleTool(tool)) return std::nullopt;
        std::lock_guard g(content_);
        struct stat before {}, after {};
        if (::fstat(fd, &before) != 0 || !runsContentGone(fd)) return tool;
        // Unless it changed while read (its status is its content's and attributes').
        if (::fstat(fd, &after) != 0 || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
            after.st_ctim.tv_nsec != before.st_ctim.tv_nsec || after.st_size != before.st_size)
            return tool;
        if (::fremovexattr(fd, attribute) != 0) return tool;
        ::fremovexattr(fd, linesAttribute);
        if (cleared_) cleared_(fd, tool);
        return std::nullopt;
    }
    // A filesystem that takes no attribute: the record.
    if (n < 0 && !noAttributes(errno)) return std::nullopt;
    const auto key = keyOf(fd);
    if (!key) return std::nullopt;
    std::lock_guard g(lock_);
    loadLocked();
    auto it = record_.find(*key);
    if (it == record_.end()) return std::nullopt;
    // Another file that was given the marked file's inode number: not marked, and the entry
    // of the file gone goes too.
    if (!it->second.identity.empty() && identityOf(fd, it->second.identity) != it->second.identity) {
        record_.erase(it);
        saveLocked();
        return std::nullopt;
    }
    return it->second.tool;
}

bool Provenance::mark(int fd, const std::string& tool, bool* changed, bool closed) {
    if (changed) *changed = false;
    if (!plausibleTool(tool)) return false;
    char value[longestTool + 1];
    {
        std::lock_guard g(content_);
        const ssize_t n = ::fgetxattr(fd, attribute, value, sizeof value);
        const bool same = n == static_cast<ssize_t>(tool.size()) && std::string_view(value, tool.size()) == tool;
        if (same || n >= 0 || errno == ENODATA) {
            // The lines first: a mark is never read beside lines of another content.
            const bool lines = keepLines(fd, closed);
            if (changed) *changed = lines;
            if (same) return true;
        }
        if (::fsetxattr(fd, attribute, tool.data(), tool.size(), 0) == 0) {
            if (changed) *changed = true;
            return true;
        }
    }
    if (!noAttributes(errno)) return false;
    const auto key = keyOf(fd);
    if (!key) return false;
    const std::string identity = identityOf(fd);
    std::lock_guard g(lock_);
    loadLocked();
    if (auto it = record_.find(*key); it != record_.end() && it->second.tool == tool && it->second.identity == identity)
        return true;
    if (record_.size() >= recordLimit && !record_.contains(*key)) return false;
    record_[*key] = Entry{tool, identity};
    if (changed) *changed = true;
    return saveLocked() || recordFile_.empty();
}

bool Provenance::clear(int fd) {
    if (::fremovexattr(fd, attribute) == 0) {
        ::fremovexattr(fd, linesAttribute);
        return true;
    }
    if (!noAttributes(errno)) return false;
    const auto key = keyOf(fd);
    if (!key) return false;
    std::lock_guard g(lock_);
    loadLocked();
    if (record_.erase(*key) == 0) return false;
    saveLocked();
    return true;
}

void Provenance::loadLocked() const {
    if (recordFile_.empty()) return;
    // Read again whenever it changed (the command that clears a mark writes it too).
    struct stat at {};
    if (::stat(recordFile_.c_str(), &at) != 0) {
        record_.clear();
        loaded_ = false;
        return;
    }
    const Key stamp{static_cast<std::uint64_t>(at.st_ino),
                    static_cast<std::uint64_t>(at.st_mtim.tv_sec) * 1'000'000'000ull + at.st_mtim.tv_nsec};
    if (loaded_ && stamp == stamp_) return;
    const int fd = ::open(recordFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    // Only root's own record, that nobody else can write, is believed.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size < (16 << 20);
    std::string text;
    if (ours) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    record_.clear();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::uint64_t device = 0, inode = 0;
        std::string tool, identity;
        if (!(fields >> device >> inode >> tool) || !plausibleTool(tool)) continue;
        if (fields >> identity && !plausibleIdentity(identity)) continue;
        record_[Key{device, inode}] = Entry{tool, identity};
    }
    loaded_ = true;
    stamp_ = stamp;
}

bool Provenance::saveLocked() const {
    if (recordFile_.empty()) return false;
    const std::string temporary = recordFile_ + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::ostringstream text;
    for (const auto& [key, entry] : record_) {
        text << key.first << ' ' << key.second << ' ' << entry.tool;
        if (!entry.identity.empty()) text << ' ' << entry.identity;
        text << '\n';
    }
    const std::string all = text.str();
    const bool written = ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written && ::rename(temporary.c_str(), recordFile_.c_str()) == 0;
}

}  // namespace quorrin
