#include "extension/System/Provenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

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

std::optional<std::string> Provenance::of(int fd) const {
    char value[longestTool + 1];
    const ssize_t n = ::fgetxattr(fd, attribute, value, sizeof value);
    if (n > 0) {
        std::string tool(value, static_cast<std::size_t>(n));
        return plausibleTool(tool) ? std::optional<std::string>(std::move(tool)) : std::nullopt;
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

bool Provenance::mark(int fd, const std::string& tool, bool* changed) {
    if (changed) *changed = false;
    if (!plausibleTool(tool)) return false;
    char value[longestTool + 1];
    const ssize_t n = ::fgetxattr(fd, attribute, value, sizeof value);
    if (n == static_cast<ssize_t>(tool.size()) && std::string_view(value, tool.size()) == tool) return true;
    if (::fsetxattr(fd, attribute, tool.data(), tool.size(), 0) == 0) {
        if (changed) *changed = true;
        return true;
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
    if (::fremovexattr(fd, attribute) == 0) return true;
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
