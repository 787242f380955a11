/*
 * Switches the calling thread to a user's file-system identity and opens paths under strict rules
 * about links. AsUser changes the groups, then the file-system ids, and its destructor puts them
 * back; callers must check ok() before touching files. openat2 asks the kernel first and, once
 * that has answered ENOSYS, uses openat2ByComponents for the rest of the process's life. The walk
 * holds one folder descriptor at a time and opens each name relative to it.
 */
#include "platform/core/AsUser.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

AsUser::AsUser(uid_t uid, gid_t gid) {
    if (::geteuid() != 0 || uid == 0) return;
    // The current groups are saved first, as the destructor needs them to undo the change.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        groups_.resize(static_cast<std::size_t>(count));
        if (::getgroups(count, groups_.data()) != count) groups_.clear();
    }
    // On failure the file-system ids have not been touched and both change flags are still false,
    // so the destructor does nothing.
    if (::syscall(SYS_setgroups, 1, &gid) != 0) {
        ok_ = false;
        return;
    }
    changedGroups_ = true;
    previousGid_ = static_cast<gid_t>(::setfsgid(gid));
    previousUid_ = static_cast<uid_t>(::setfsuid(uid));
    changed_ = true;
    // setfsuid and setfsgid return the previous id whether or not they succeed. A second call with
    // -1 is invalid and changes nothing, so its return value shows the id now in force.
    ok_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
          static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Must run on the thread that built the object, because the credentials belong to that thread.
AsUser::~AsUser() {
    if (changed_) {
        ::setfsuid(previousUid_);
        ::setfsgid(previousGid_);
    }
    if (changedGroups_) ::syscall(SYS_setgroups, groups_.size(), groups_.data());
}

namespace {

// Set once the kernel has answered ENOSYS: it does not change while the program runs.
std::atomic<bool> noOpenat2{false};

int retrying(auto call) {
    int fd;
    do {
        fd = call();
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The descriptor is closed before errno is set, since close may overwrite it.
int failWith(int error, int close1 = -1) {
    if (close1 >= 0) ::close(close1);
    errno = error;
    return -1;
}

}  // namespace

int openat2ByComponents(int dirfd, const char* path, std::uint64_t flags, mode_t mode, std::uint64_t resolve) {
    constexpr std::uint64_t known = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    // An unknown flag is refused rather than ignored, so the caller does not get a looser open
    // than requested.
    if ((resolve & ~known) != 0) return failWith(ENOSYS);
    const bool noLinks = (resolve & RESOLVE_NO_SYMLINKS) != 0;
    const bool beneath = (resolve & RESOLVE_BENEATH) != 0;
    // Following links beneath a folder would need the kernel's own resolution.
    if (beneath && !noLinks) return failWith(ENOSYS);
    if (path == nullptr || *path == '\0') return failWith(ENOENT);
    const int openFlags = static_cast<int>(flags);
    if (!noLinks && !(resolve & RESOLVE_NO_MAGICLINKS))
        return retrying([&] { return ::openat(dirfd, path, openFlags, mode); });
    // Only the magic-link ban was asked for, and a plain openat cannot tell such links from
    // ordinary ones.
    if (!noLinks) return failWith(ENOSYS);

    const std::string_view text(path);
    if (text.front() == '/' && beneath) return failWith(EXDEV);
    std::vector<std::string_view> parts;
    // Empty parts and "." are dropped: "a//./b" gives "a" and "b". At the end, at becomes size + 1
    // and the loop stops.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        const std::string_view part = text.substr(at, slash - at);
        if (!part.empty() && part != ".") {
            if (part == ".." && beneath) return failWith(EXDEV);
            parts.push_back(part);
        }
        at = slash + 1;
    }
    // A path that ends with a slash names a folder.
    const bool folder = text.back() == '/' || text.ends_with("/.") || text == ".";

    int current = -1;  // owned; -1 while still at `dirfd`
    auto base = [&] { return current >= 0 ? current : dirfd; };
    if (text.front() == '/') {
        // An absolute path starts at the root and leaves dirfd unused.
        current = retrying([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (current < 0) return -1;
    }
    const std::size_t last = parts.empty() ? 0 : parts.size() - 1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        const int next = retrying([&] { return ::openat(base(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (next < 0) {
            // errno is saved before fstatat can change it.
            int error = errno;
            struct stat st{};
            // A link on the way: what openat2 says of it.
            if (error == ENOTDIR && ::fstatat(base(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                error = ELOOP;
            return failWith(error, current);
        }
        // Closed only now, because the next folder was opened relative to it.
        if (current >= 0) ::close(current);
        current = next;
    }
    // "/" and "." leave no parts, so the starting folder itself is opened as ".".
    const std::string name = parts.empty() ? std::string(".") : std::string(parts[last]);
    int finalFlags = openFlags | O_NOFOLLOW;
    if (folder) finalFlags |= O_DIRECTORY;
    const int fd = retrying([&] { return ::openat(base(), name.c_str(), finalFlags, mode); });
    // Saved because closing the folder may change errno.
    const int error = errno;
    if (current >= 0) ::close(current);
    if (fd < 0) return failWith(error);
    // O_PATH with O_NOFOLLOW opens a link itself; openat2 gives the link only when the
    // caller asked for O_NOFOLLOW.
    if ((openFlags & O_PATH) && !(openFlags & O_NOFOLLOW)) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) return failWith(ELOOP, fd);
    }
    return fd;
}

int openat2(int dirfd, const char* path, std::uint64_t flags, mode_t mode, std::uint64_t resolve) {
    // Relaxed order is enough: the flag guards no other data, and a thread that sees it late only
    // makes one more failing call.
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = flags;
        // The kernel answers EINVAL to a nonzero mode when the flags create nothing.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = resolve;
        const int fd = retrying([&] { return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how)); });
        if (fd >= 0 || errno != ENOSYS) return fd;
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    return openat2ByComponents(dirfd, path, flags, mode, resolve);
}

}  // namespace quorrin
