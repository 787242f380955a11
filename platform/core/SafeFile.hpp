#pragma once
// Reading a file from a place another program (or the user's AI tools) can write. Opening
// never blocks (a FIFO or a device is not waited on), only a regular file is read, and no
// more than a size cap fitting the file; where the file is ours the final path component is
// not followed when it is a symbolic link (a link to /dev/zero or to another user's file is
// refused). Outcomes are values; the refusal's reason is a short text fit for a log line.
// Takes no lock.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorrin {

struct SafeFileOptions {
    // The default cap: 8 MiB.
    static constexpr std::size_t kDefaultMaxBytes = 8u * 1024u * 1024u;
    std::size_t maxBytes = kDefaultMaxBytes;
    // False where the file is ours: a final symbolic link is refused.
    bool followFinalLink = false;
};

class SafeFile {
public:
    static constexpr std::size_t kDefaultMaxBytes = SafeFileOptions::kDefaultMaxBytes;
    using Options = SafeFileOptions;

    enum class Status {
        ok,
        absent,      // nothing at the path (or a folder on the way is missing)
        refused,     // not a regular file, a symbolic link where none is followed, or too large
        unreadable,  // opening or reading failed otherwise
    };

    // Which file was read: its device and inode.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    struct Read {
        Status status = Status::absent;
        std::string bytes;   // the whole file when ok
        std::string reason;  // what went wrong, when neither ok nor absent
        Identity identity;   // when ok
        bool ok() const { return status == Status::ok; }
    };

    // An open regular file (for readers that want only part of it, such as a journal's tail).
    class Opened {
    public:
        Opened() = default;
        Opened(Opened&& other) noexcept;
        Opened& operator=(Opened&& other) noexcept;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;
        ~Opened();
        Status status = Status::absent;
        std::string reason;
        int fd() const { return fd_; }
        std::uint64_t size() const { return size_; }  // when opened
        bool ok() const { return status == Status::ok; }

    private:
        friend class SafeFile;
        int fd_ = -1;
        std::uint64_t size_ = 0;
    };

    static Read read(const std::string& path, Options options = {});
    // `path` relative to the folder `dirfd` (AT_FDCWD for the working folder).
    static Read readAt(int dirfd, const char* path, Options options = {});
    // The same into storage the caller keeps (its capacity is kept; left empty unless ok).
    static Status readInto(int dirfd, const char* path, std::string& into, Options options = {},
                           std::string* reason = nullptr, Identity* identity = nullptr);
    // Opens the file with the same checks.
    static Opened open(const std::string& path, Options options = {});
    // Reads up to `length` bytes at `offset`, retrying short reads; false on an error.
    static bool readRange(int fd, std::uint64_t offset, std::size_t length, std::string& into);

    static const char* describe(Status status);
};

}  // namespace quorrin
