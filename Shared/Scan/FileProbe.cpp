/*
 * Reads files and lists folders through directory descriptors and turns failures into an absent or
 * unreadable outcome. Calls that take a path and calls on an open Folder meet in the same helpers:
 * reads end in readInto, which leaves the file access to SafeFile, and listings end in
 * forEachEntry, which walks raw getdents64 records. A Folder owns its descriptor; one that failed
 * to open holds -1 and remembers whether the place was absent, and later reads and listings on it
 * answer from that.
 */
#include "Shared/Scan/FileProbe.hpp"

#include "platform/core/SafeFile.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorrin {

namespace {
// The records getdents64 fills in (the kernel's struct linux_dirent64).
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    // Distance in bytes to the next record; forEachEntry steps by it, because names differ in
    // length.
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];  // NUL-terminated, d_reclen long in all
};
}  // namespace

// ENOTDIR counts too: it is the error when a parent in the path is a regular file, and when
// opened() meets something other than a folder.
bool FileProbe::isAbsent(int posixError) { return posixError == ENOENT || posixError == ENOTDIR; }

namespace {

// Reads into `data`, keeping its capacity; `data` is empty unless the outcome is ok. Opened
// without blocking (a FIFO, or a link to one, must never hold the scan); a final link is
// followed, since users keep their tools' settings as links into other folders.
FileProbe::Status readInto(int dirfd, const char* path, std::string& data, std::uint64_t limit) {
    using Status = FileProbe::Status;
    switch (SafeFile::readInto(dirfd, path, data, SafeFile::Options{static_cast<std::size_t>(limit), true})) {
        case SafeFile::Status::ok: return Status::ok;
        case SafeFile::Status::absent: return Status::absent;
        // Both outcomes leave the switch and become unreadable, so callers cannot tell a refused
        // file from a failed read.
        case SafeFile::Status::refused:
        case SafeFile::Status::unreadable: break;
    }
    return Status::unreadable;
}

FileProbe::Read readAt(int dirfd, const char* path, std::uint64_t limit) {
    std::string data;
    switch (readInto(dirfd, path, data, limit)) {
        case FileProbe::Status::ok: return FileProbe::Read{std::move(data)};
        case FileProbe::Status::absent: return FileProbe::Read{FileProbe::Absent{}};
        case FileProbe::Status::unreadable: break;
    }
    return FileProbe::Read{FileProbe::Unreadable{}};
}

}  // namespace

FileProbe::Read FileProbe::read(const std::string& path, std::uint64_t limit) { return readAt(AT_FDCWD, path.c_str(), limit); }

FileProbe::Listing FileProbe::list(const std::string& path, ListOptions options) {
    Folder folder = Folder::at(path);
    if (!folder.isOpen()) return folder.isAbsent() ? Listing{Absent{}} : Listing{Unreadable{}};
    return folder.list(options);
}

FileProbe::Folder FileProbe::Folder::opened(int dirfd, const char* relative, std::string path) {
    int fd;
    do {
        // O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder, which then counts
        // as absent. O_CLOEXEC keeps the descriptor out of programs started later. A call
        // interrupted by a signal is repeated.
        fd = ::openat(dirfd, relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Folder(-1, std::move(path), FileProbe::isAbsent(errno));
    return Folder(fd, std::move(path), false);
}

FileProbe::Folder FileProbe::Folder::at(const std::string& path) { return opened(AT_FDCWD, path.c_str(), path); }

FileProbe::Folder FileProbe::Folder::open(const std::string& relative) const {
    // The parent's reason is passed down. Handing -1 to openat would fail with EBADF for a
    // relative path, and a folder below an absent one would then look unreadable.
    if (fd_ < 0) return Folder(-1, joinPath(path_, relative), absent_);
    return opened(fd_, relative.c_str(), joinPath(path_, relative));
}

FileProbe::Folder FileProbe::Folder::enter(const char* relative) const {
    if (fd_ < 0) return Folder(-1, std::string(), absent_);
    return opened(fd_, relative, std::string());
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FileProbe::Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), absent_(other.absent_) {}

FileProbe::Folder& FileProbe::Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak;
        // the self-assignment check keeps this from closing the one being moved.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        absent_ = other.absent_;
    }
    return *this;
}

FileProbe::Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

FileProbe::Read FileProbe::Folder::read(const std::string& relative, std::uint64_t limit) const {
    if (fd_ < 0) return absent_ ? Read{Absent{}} : Read{Unreadable{}};
    return readAt(fd_, relative.c_str(), limit);
}

FileProbe::Status FileProbe::Folder::read(const char* relative, std::string& into, std::uint64_t limit) const {
    if (fd_ < 0) {
        into.clear();
        return absent_ ? Status::absent : Status::unreadable;
    }
    return readInto(fd_, relative, into, limit);
}

template <class Visit>
bool FileProbe::Folder::forEachEntry(ListOptions options, Visit&& visit) const {
    // Aligned to 8 because the records are read in place through a struct that starts with 64-bit
    // fields.
    alignas(8) char buffer[32 * 1024];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Entries visited before the failure have already reached the visitor, so both list()
            // overloads discard what they collected when this returns false.
            return false;
        }
        // Zero marks the end of the folder. The descriptor's position stays there, so a second
        // pass over the same open folder would find no entries.
        if (n == 0) return true;
        for (long offset = 0; offset < n;) {
            auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            // Advanced before the name checks, so that their continue statements move on to the
            // next record.
            offset += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            if (options.skipsHiddenFiles && name.front() == '.') continue;
            std::optional<bool> isDirectory;
            if (options.wantsIsDirectory) {
                // The kind the folder records; only a file system that records none costs a
                // look at the entry itself.
                if (d->d_type == DT_DIR) isDirectory = true;
                else if (d->d_type != DT_UNKNOWN) isDirectory = false;
                else {
                    struct stat st {};
                    // A link is judged as itself, which matches the recorded kind: DT_LNK gives
                    // false above even when the link leads to a folder. If the look fails, the
                    // kind stays unset.
                    if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) isDirectory = S_ISDIR(st.st_mode);
                }
            }
            // The name points into the buffer, which the next getdents64 call overwrites, so a
            // visitor has to copy it.
            visit(name, isDirectory);
        }
    }
}

FileProbe::Listing FileProbe::Folder::list(ListOptions options) const {
    if (fd_ < 0) return absent_ ? Listing{Absent{}} : Listing{Unreadable{}};
    std::vector<Entry> entries;
    bool listed = forEachEntry(options, [&](std::string_view name, std::optional<bool> isDirectory) {
        Entry e;
        e.name = std::string(name);
        e.path = joinPath(path_, e.name);
        e.isDirectory = isDirectory;
        entries.push_back(std::move(e));
    });
    if (!listed) return Listing{Unreadable{}};
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return Listing{std::move(entries)};
}

// Works in two passes, because storage_ may move while it grows: the first records offsets, the
// second builds the views once the text is final. Reading "b" then "ab" gives slots (0, 1) and (2,
// 2), and the sorted items are "ab", "b". Each call invalidates the items of the one before.
FileProbe::Status FileProbe::Folder::list(ListOptions options, Names& into) const {
    into.storage_.clear();
    into.slots_.clear();
    into.items_.clear();
    if (fd_ < 0) return absent_ ? Status::absent : Status::unreadable;
    bool listed = forEachEntry(options, [&](std::string_view name, std::optional<bool> isDirectory) {
        into.slots_.push_back({into.storage_.size(), name.size(), isDirectory});
        into.storage_.append(name);
        into.storage_.push_back('\0');
    });
    if (!listed) {
        into.storage_.clear();
        into.slots_.clear();
        return Status::unreadable;
    }
    const std::string& storage = into.storage_;
    for (const auto& slot : into.slots_)
        into.items_.push_back({std::string_view(storage.data() + slot.offset, slot.length), slot.isDirectory});
    std::sort(into.items_.begin(), into.items_.end(), [](const Names::Item& a, const Names::Item& b) { return a.name < b.name; });
    return Status::ok;
}

// An empty side returns the other unchanged. "/a" with "b", "/a/" with "b" and "/a/" with "/b" all
// give "/a/b".
std::string joinPath(const std::string& folder, const std::string& relative) {
    if (folder.empty()) return relative;
    if (relative.empty()) return folder;
    if (folder.back() == '/') return relative.front() == '/' ? folder + relative.substr(1) : folder + relative;
    return relative.front() == '/' ? folder + relative : folder + "/" + relative;
}

}  // namespace quorrin
