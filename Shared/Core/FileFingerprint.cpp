/*
 * Detects from stat fingerprints that a program file was replaced, and holds back until two looks
 * in a row see the same new file. Check keeps that memory between calls, so failed() must follow
 * the look that returned true, before another look changes seen_.
 */
#include "Shared/Core/FileFingerprint.hpp"

#include <sys/stat.h>

namespace quorrin {

std::optional<FileFingerprint> FileFingerprint::of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileFingerprint{
        // dev_t is 64 bits wide here; keep all of it.
        .device = static_cast<std::int64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .size = static_cast<std::int64_t>(st.st_size),
        .modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                               static_cast<std::int64_t>(st.st_mtim.tv_nsec),
    };
}

bool ProgramReplacement::isReplaced(const std::optional<FileFingerprint>& started,
                                    const std::optional<FileFingerprint>& now) {
    return started && now && *started != *now;
}

std::optional<FileFingerprint> ProgramReplacement::running() { return FileFingerprint::of("/proc/self/exe"); }

bool ProgramReplacement::Check::look(const std::optional<FileFingerprint>& now) {
    // Clearing seen_ restarts the wait: with A running, looks at B, A, B all return false.
    if (!isReplaced(running_, now) || now == failed_) {
        seen_.reset();
        return false;
    }
    // Compared before seen_ is overwritten: looks at B, C, C give false, false, true.
    const bool settled = seen_ == now;
    seen_ = now;
    return settled;
}

}  // namespace quorrin
