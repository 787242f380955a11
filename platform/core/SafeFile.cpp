/*
 * Opens a file, checks the descriptor obtained and reads no more than the size measured at that
 * moment. The functions that read a whole file share one path and close the descriptor before they
 * return, while open() hands it over in an object that closes it when destroyed. Type and size
 * come from fstat on the descriptor, not from the path, so replacing the path afterwards does not
 * change which file is read.
 */
#include "platform/core/SafeFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace quorrin {

namespace {

// ENOTDIR means that a component on the way is not a folder, so nothing can exist at the path.
bool isAbsentError(int error) { return error == ENOENT || error == ENOTDIR; }

// Opens and checks; on success `opened.fd_`/`size_` are set by the caller through `fd`/`size`.
SafeFile::Status openChecked(int dirfd, const char* path, const SafeFile::Options& options, int& fd,
                             std::uint64_t& size, std::string& reason, SafeFile::Identity* identity = nullptr) {
    // Set before any return, so a failure leaves -1 and the caller has nothing to close.
    fd = -1;
    if (!path || !*path) {
        reason = "chemin vide";
        return SafeFile::Status::absent;
    }
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check could
    // refuse it. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!options.followFinalLink) flags |= O_NOFOLLOW;
    int opened;
    do {
        opened = ::openat(dirfd, path, flags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int error = errno;
        if (isAbsentError(error)) return SafeFile::Status::absent;
        // With O_NOFOLLOW, ELOOP is how the kernel reports a final symbolic link; links among the
        // earlier folders are still followed. When final links are allowed, the same error is
        // reported as unreadable.
        if (error == ELOOP && !options.followFinalLink) {
            reason = "lien symbolique refusé";
            return SafeFile::Status::refused;
        }
        reason = std::strerror(error);
        return SafeFile::Status::unreadable;
    }
    struct stat st {};
    if (::fstat(opened, &st) != 0) {
        // errno is read before close, which may change it.
        reason = std::strerror(errno);
        ::close(opened);
        return SafeFile::Status::unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "dossier, pas un fichier" : "pas un fichier ordinaire";
        ::close(opened);
        return SafeFile::Status::refused;
    }
    // The cap is inclusive: by default 8,388,608 bytes pass and one more is refused. The sign is
    // tested first because a negative size would become huge once cast.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > options.maxBytes) {
        reason = fmt::format("trop grand ({} octets, au plus {})", static_cast<long long>(st.st_size), options.maxBytes);
        ::close(opened);
        return SafeFile::Status::refused;
    }
    fd = opened;
    size = static_cast<std::uint64_t>(st.st_size);
    if (identity) *identity = SafeFile::Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return SafeFile::Status::ok;
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that moved here.
SafeFile::Opened::Opened(Opened&& other) noexcept
    : status(other.status),
      reason(std::move(other.reason)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_) {}

SafeFile::Opened& SafeFile::Opened::operator=(Opened&& other) noexcept {
    if (this != &other) {
        // The descriptor held until now is closed before it is overwritten; the self-assignment
        // test keeps an object from closing its own.
        if (fd_ >= 0) ::close(fd_);
        status = other.status;
        reason = std::move(other.reason);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

SafeFile::Opened::~Opened() {
    if (fd_ >= 0) ::close(fd_);
}

// Reaching the end of the file is a success with fewer bytes: asking for 100 at offset 950 of a
// 1,000-byte file gives 50 and true. pread leaves the descriptor's own position unchanged.
bool SafeFile::readRange(int fd, std::uint64_t offset, std::size_t length, std::string& into) {
    into.resize(length);
    std::size_t filled = 0;
    while (filled < length) {
        ssize_t n = ::pread(fd, into.data() + filled, length - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            into.clear();
            return false;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    into.resize(filled);
    return true;
}

SafeFile::Status SafeFile::readInto(int dirfd, const char* path, std::string& into, Options options, std::string* reason,
                                    Identity* identity) {
    into.clear();
    int fd = -1;
    std::uint64_t size = 0;
    std::string why;
    Status status = openChecked(dirfd, path, options, fd, size, why, identity);
    if (status == Status::ok) {
        // The size when opened bounds the read: a file that grows meanwhile can never take
        // more than the cap.
        if (!readRange(fd, 0, static_cast<std::size_t>(size), into)) {
            // errno still holds pread's error here, since only a clear of the string came between.
            why = std::strerror(errno);
            status = Status::unreadable;
        }
        ::close(fd);
    }
    // Replaces the caller's text on success too, so a reused string does not keep an old reason.
    if (reason) *reason = std::move(why);
    return status;
}

SafeFile::Read SafeFile::readAt(int dirfd, const char* path, Options options) {
    Read r;
    r.status = readInto(dirfd, path, r.bytes, options, &r.reason, &r.identity);
    return r;
}

SafeFile::Read SafeFile::read(const std::string& path, Options options) {
    // c_str() ends at the first null character for the system call, so a path holding one would
    // open a shorter path than the one given.
    if (path.find('\0') != std::string::npos) return Read{Status::refused, {}, "chemin invalide", {}};
    return readAt(AT_FDCWD, path.c_str(), options);
}

SafeFile::Opened SafeFile::open(const std::string& path, Options options) {
    Opened o;
    if (path.find('\0') != std::string::npos) {
        o.status = Status::refused;
        o.reason = "chemin invalide";
        return o;
    }
    o.status = openChecked(AT_FDCWD, path.c_str(), options, o.fd_, o.size_, o.reason);
    return o;
}

const char* SafeFile::describe(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::absent: return "absent";
        case Status::refused: return "refusé";
        case Status::unreadable: return "illisible";
    }
    // Reached only by a value outside the enumeration, since each case returns.
    return "?";
}

}  // namespace quorrin
