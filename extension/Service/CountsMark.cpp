/*
 * Keeps a one-line file on disk while counts are unwritten. At start, begin reads the line left
 * behind before written replaces it; holding then raises its count, and end unlinks it. One lock
 * covers the line in memory and its writes. Calling written or holding after end would bring the
 * file back.
 */
#include "extension/Service/CountsMark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/core/AtomicFile.hpp"

namespace quorrin {

// A since of 12.5 with 3 refusals gives "12.500 3" and a newline, which parse requires, so a line
// cut short is rejected.
std::string CountsMark::text(const Lost& lost) { return fmt::format("{:.3f} {}\n", lost.since, lost.refused); }

std::optional<CountsMark::Lost> CountsMark::parse(const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos || text.empty() || text.back() != '\n') return std::nullopt;
    Lost lost;
    const char* first = text.data();
    auto [end, ec] = std::from_chars(first, first + space, lost.since);
    // from_chars also accepts "inf" and "nan", hence the isfinite test.
    if (ec != std::errc() || end != first + space || !std::isfinite(lost.since) || lost.since < 0) return std::nullopt;
    const char* count = text.data() + space + 1;
    const char* last = text.data() + text.size() - 1;
    auto [end2, ec2] = std::from_chars(count, last, lost.refused);
    if (ec2 != std::errc() || end2 != last) return std::nullopt;
    return lost;
}

std::optional<CountsMark::Lost> CountsMark::begin(double now) {
    if (path_.empty()) return std::nullopt;
    std::optional<Lost> left;
    // Read only when it is this program's own file: root's, a plain file, not a link.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        // Under 256 bytes, the whole file fits the buffer.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 256) {
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) left = parse(std::string(buffer, static_cast<std::size_t>(n)));
        }
        ::close(fd);
    }
    written(now);
    return left;
}

void CountsMark::written(double now) {
    std::lock_guard g(lock_);
    now_ = Lost{now, 0};
    writeLocked();
}

void CountsMark::holding(std::uint64_t refused) {
    std::lock_guard g(lock_);
    // An equal or lower count costs no disk write; written resets it to 0, so counting starts
    // afresh.
    if (refused <= now_.refused) return;
    now_.refused = refused;
    writeLocked();
}

void CountsMark::end() {
    std::lock_guard g(lock_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

void CountsMark::writeLocked() {
    if (!path_.empty()) AtomicFile::write(path_, text(now_), 0600);
}

}  // namespace quorrin
