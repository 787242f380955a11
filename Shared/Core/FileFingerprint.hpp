#pragma once
// The identity of a file on disk at one moment, to tell that a program file was replaced.
#include <cstdint>
#include <optional>
#include <string>

namespace quorrin {

struct FileFingerprint {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;  // seconds * 1e9 + nanoseconds

    bool operator==(const FileFingerprint&) const = default;

    // From stat (links followed); nothing when stat fails.
    static std::optional<FileFingerprint> of(const std::string& path);
};

namespace ProgramReplacement {
// True when both fingerprints exist and differ; a missing one never counts.
bool isReplaced(const std::optional<FileFingerprint>& started, const std::optional<FileFingerprint>& now);
}  // namespace ProgramReplacement

}  // namespace quorrin
