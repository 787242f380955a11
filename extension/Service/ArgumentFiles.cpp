// What the arguments of a process reach, as that process would reach them: each argument
// (and an option's value inside it) resolved from the process's own working folder and root,
// through links and "..", one component at a time, so that a protected file named by another
// name (a hard link, a symbolic link, a path through "..") is known by its device and inode.
// Nothing is opened for reading: O_PATH opens read nothing, and no fanotify group sees them.
// The process may live in another mount namespace than this program (whose service has one of
// its own): its root and working folder, taken from /proc, lie in its namespace, and each
// component is looked up among its mounts; only ".." is the process's own to bound (see
// resolve).
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/Service/Extension.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin {
namespace {

using es::kernel::Fd;

// Links followed on one path before the kernel gives up (ELOOP), as it counts them.
constexpr int maxLinks = 40;
// Texts looked at for one process: its arguments are capped before, their values with them.
constexpr std::size_t maxCandidates = 256;

enum class Reach { reached, absent, unknown };

// Where a folder open here lies: its mount (by the kernel's number, the same in every
// namespace) and its inode.
struct Place {
    std::uint64_t mount = 0;
    std::uint64_t inode = 0;
    bool operator==(const Place&) const = default;
};

std::optional<Place> placeOf(int fd) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) != 0 ||
        !(st.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return Place{st.stx_mnt_id, st.stx_ino};
}

bool onProc(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the file's contents are what was stored in it: a filesystem of disks or of memory
// that keeps what was written. Elsewhere a file's text is made when it is read, by the
// kernel from another process (/proc/<pid>/cmdline, environ: root's and read-only when
// that process is not dumpable, yet its words are whatever that process chose), or by a
// server (FUSE, which also says whose the file is).
bool holdsStoredContent(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    constexpr std::array<unsigned long, 10> stored{
        EXT4_SUPER_MAGIC, BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC, F2FS_SUPER_MAGIC, 0x2fc12fc1 /* zfs */,
        TMPFS_MAGIC,      RAMFS_MAGIC,       OVERLAYFS_SUPER_MAGIC, SQUASHFS_MAGIC, EROFS_SUPER_MAGIC_V1};
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(stored.begin(), stored.end(), type) != stored.end();
}

// Follows `path` from `start` (from `root` where it is absolute) as the kernel would for the
// process. A link on /proc is a door into whichever process reads it (/proc/self, its fd
// folder): where it leads for the process is not known here.
// ".." stays at the process's root, as the kernel keeps the process there; this program's
// own lookup would stop only at its own root, which in another mount namespace is never met
// (it would go on to the mounts beneath the process's root). A ".." out of a mount, in another
// namespace, is not followed (unknown): a mount stacked on the process's root would lead this
// program's lookup past that root, where the process's stays.
Reach resolve(int root, int start, std::string_view path, bool otherNamespace, Fd& out) {
    const auto top = placeOf(root);
    if (!top) return Reach::unknown;
    Fd dir(::dup(start));
    if (!dir) return Reach::unknown;
    std::string rest(path);
    int links = 0;
    for (;;) {
        // An absolute path, or a link's absolute target, starts again from the root.
        if (rest.starts_with('/')) {
            dir = Fd(::dup(root));
            if (!dir) return Reach::unknown;
            rest.erase(0, std::min(rest.find_first_not_of('/'), rest.size()));
        }
        if (rest.empty()) break;
        const auto slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest.erase(0, slash == std::string::npos ? rest.size() : slash + 1);
        if (name == ".") continue;
        std::optional<Place> from;
        if (name == "..") {
            from = placeOf(dir.get());
            if (!from) return Reach::unknown;
            if (*from == *top) continue;
        }
        Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? Reach::absent : Reach::unknown;
        if (from && otherNamespace) {
            const auto to = placeOf(next.get());
            if (!to || to->mount != from->mount) return Reach::unknown;
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return Reach::unknown;
        if (!S_ISLNK(st.st_mode)) {
            dir = std::move(next);
            continue;
        }
        if (++links > maxLinks) return Reach::absent;
        if (onProc(dir.get())) return Reach::unknown;
        char target[4096];
        const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return Reach::unknown;
        std::string followed(target, static_cast<std::size_t>(n));
        if (!rest.empty()) followed += "/" + rest;
        rest = std::move(followed);
    }
    out = std::move(dir);
    return Reach::reached;
}

// Whether the identity of `fd` says the same thing as the one of `path` in this program.
bool sameFile(int fd, const char* path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The home folder a "~" at the start of an argument stands for, as the program expands it:
// the account's of the process, or the named one's.
std::optional<std::string> homeOf(std::string_view user, uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string name(user);
    const int error = user.empty() ? ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found)
                                   : ::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
    if (error != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::string(pw.pw_dir);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t=");
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    const auto last = text.find_last_not_of(" \t");
    return text.substr(0, last + 1);
}

}  // namespace

ESArgumentFiles filesNamedBy(pid_t pid, const std::vector<std::string>& arguments) {
    ESArgumentFiles out;
    const std::string proc = "/proc/" + std::to_string(pid);
    const Fd root(::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Fd cwd(::open((proc + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat owner {};
    // Its paths are resolved here from its own root, the same folder as this program's (a
    // process under another root is not followed); in its own mount namespace, whatever
    // namespace this program runs in.
    const auto namespaceOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
    };
    const auto theirs = namespaceOf(proc + "/ns/mnt");
    if (!root || !cwd || ::stat(proc.c_str(), &owner) != 0 || !sameFile(root.get(), "/") || !theirs) {
        out.known = false;
        return out;
    }
    const bool otherNamespace = theirs != namespaceOf("/proc/self/ns/mnt");

    std::size_t looked = 0;
    auto reach = [&](std::string_view candidate) {
        if (candidate.empty() || !out.known) return;
        if (++looked > maxCandidates || candidate.size() >= 4096) {
            out.known = false;
            return;
        }
        std::string path(candidate);
        if (candidate.front() == '~') {
            // Its accounts in another namespace may be other files than the ones read here.
            if (otherNamespace) {
                out.known = false;
                return;
            }
            const auto slash = candidate.find('/');
            const std::string_view user = candidate.substr(1, slash == std::string_view::npos ? candidate.size() - 1 : slash - 1);
            const auto home = homeOf(user, owner.st_uid);
            // "~name" of no account: the program cannot expand it either.
            if (!home) return;
            path = *home + (slash == std::string_view::npos ? "" : std::string(candidate.substr(slash)));
        }
        Fd file;
        switch (resolve(root.get(), cwd.get(), path, otherNamespace, file)) {
            case Reach::absent: return;
            case Reach::unknown: out.known = false; return;
            case Reach::reached: break;
        }
        struct stat st {};
        if (::fstat(file.get(), &st) != 0) {
            out.known = false;
            return;
        }
        const ESFileID id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        if (std::find(out.files.begin(), out.files.end(), id) == out.files.end()) out.files.push_back(id);
        // A folder holds no instructions, nor do the memory devices (/dev/null, /dev/zero…),
        // and the run wrote none in a file of root's that nobody else can write (the system's
        // configuration) whose contents are stored ones; a terminal, a pipe, a file of /proc or
        // any other file may hold the run's.
        const bool inert = S_ISDIR(st.st_mode) || (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1) ||
                           (S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                            holdsStoredContent(file.get()));
        if (!inert) out.handed = true;
    };
    // Each argument, and the value inside it: "-F../x" and "--file=x", "IdentityFile=x" and
    // "IdentityFile x" (an option's setting in one argument).
    for (std::size_t i = 1; i < arguments.size() && out.known; ++i) {
        std::string_view a = arguments[i];
        reach(a);
        if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
            reach(a.substr(2));
            a.remove_prefix(2);
        }
        if (const auto at = a.find_first_of("= \t"); at != std::string_view::npos) reach(trimmed(a.substr(at)));
    }
    return out;
}

}  // namespace quorrin
