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

// The running program's file, as it was when the process started it (/proc/self/exe): the
// fingerprint a later look at the program's path is compared with. Taken from the running
// file, not from the path, so that a replacement made between the start and the first look
// is not taken for the program that runs.
std::optional<FileFingerprint> running();

// Looks taken one after the other at a program's path, telling when the program that runs
// should give way to the file there: once that file differs from the running one and has
// stood unchanged from one look to the next (a file still being put in place is not
// started). A start that failed waits for yet another file.
class Check {
public:
    explicit Check(std::optional<FileFingerprint> running) : running_(running) {}
    // One look; true when the file seen now should be started.
    bool look(const std::optional<FileFingerprint>& now);
    // The start of the file last seen failed: that file is not tried again.
    void failed() { failed_ = seen_; }

private:
    std::optional<FileFingerprint> running_;
    std::optional<FileFingerprint> seen_;    // the file of the previous look, when it differed
    std::optional<FileFingerprint> failed_;  // a file whose start failed
};
}  // namespace ProgramReplacement

}  // namespace quorrin
