/*
 * Opens a user's folder once and does all later file work relative to that descriptor, so moving
 * or replacing the path afterwards does not redirect it. open() checks the owner and records the
 * group, device and inode; reading, replacing and removing then take a single name and act under
 * the owner's identity. Replacing goes through a temporary file renamed over the target. The
 * object owns its descriptor, and a moved-from one holds -1 and closes nothing.
 */
#include "platform/core/UserFolder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/core/AsUser.hpp"
#include "platform/core/AtomicFile.hpp"

namespace quorrin {
namespace {

// Refuses links in every component of a path, where O_NOFOLLOW looks at the last one only; magic
// links are those like /proc/self/fd/3.
constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// One path component: no separator, not "." or "..", no NUL.
bool isName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string randomSuffix() {
    std::array<unsigned char, 6> bytes{};
    // Without random bytes, the process and thread ids still keep concurrent writers apart.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return fmt::format("{:x}{:x}", static_cast<unsigned>(::getpid()), static_cast<unsigned>(::gettid()));
    std::string out;
    // Zero-padded, so six bytes always give twelve digits: 10 becomes 0a.
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

void setReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

}  // namespace

UserFolder::UserFolder(int fd, std::string path, uid_t owner, gid_t group, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), owner_(owner), group_(group), device_(device), inode_(inode) {}

UserFolder::UserFolder(UserFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      owner_(other.owner_),
      group_(other.group_),
      device_(other.device_),
      inode_(other.inode_) {}

UserFolder& UserFolder::operator=(UserFolder&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak otherwise; the self-assignment check keeps this
        // from closing the one being moved in.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        owner_ = other.owner_;
        group_ = other.group_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

UserFolder::~UserFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<UserFolder> UserFolder::open(const std::string& path, uid_t owner, std::string* reason) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        setReason(reason, "chemin non absolu");
        return std::nullopt;
    }
    // Reached by root's program (the folders above may be closed to the user), but with no
    // link followed anywhere: a folder replaced by a link fails here.
    const int fd = openat2(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks);
    if (fd < 0) {
        setReason(reason, errno == ELOOP ? "lien symbolique sur le chemin" : std::strerror(errno));
        return std::nullopt;
    }
    // The checks look at the open descriptor, not at the path again, so the folder checked is the
    // one kept.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        setReason(reason, "pas un dossier");
        ::close(fd);
        return std::nullopt;
    }
    if (st.st_uid != owner) {
        setReason(reason, fmt::format("dossier de l'utilisateur {}, pas de {}", st.st_uid, owner));
        ::close(fd);
        return std::nullopt;
    }
    // The group is the folder's own; AsUser receives it along with the owner for each later
    // access.
    return UserFolder(fd, path, owner, st.st_gid, st.st_dev, st.st_ino);
}

bool UserFolder::stillAtPath() const {
    const int fd = openat2(AT_FDCWD, path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks);
    if (fd < 0) return false;
    struct stat st {};
    // The open fd_ keeps the original inode in use, so its number cannot pass to a new folder and
    // match by accident.
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    ::close(fd);
    return same;
}

SafeFile::Read UserFolder::read(std::string_view name, SafeFile::Options options) const {
    if (!isName(name)) return SafeFile::Read{SafeFile::Status::refused, {}, "nom invalide", {}};
    // Must stay in scope until the read is done: the permission checks are then the user's, not
    // root's.
    AsUser as(owner_, group_);
    if (!as.ok()) return SafeFile::Read{SafeFile::Status::unreadable, {}, "identité de l'utilisateur impossible", {}};
    // One component from the folder's descriptor, its final link not followed: beneath the
    // folder and link-free by construction.
    options.followFinalLink = false;
    // A string_view need not end in NUL, and readAt() is given a C string.
    const std::string n(name);
    return SafeFile::readAt(fd_, n.c_str(), options);
}

std::optional<SafeFile::Identity> UserFolder::identity(std::string_view name) const {
    std::optional<SafeFile::Identity> out;
    // An invalid name, a failed identity switch or a failed lookup all leave `out` empty, so the
    // result of asOwner() is not needed.
    asOwner(name, nullptr, [&](const std::string& n) {
        struct stat st {};
        if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        out = SafeFile::Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    });
    return out;
}

bool UserFolder::asOwner(std::string_view name, std::string* reason,
                         const std::function<bool(const std::string&)>& act) const {
    if (!isName(name)) {
        setReason(reason, "nom invalide");
        return false;
    }
    AsUser as(owner_, group_);
    if (!as.ok()) {
        setReason(reason, "identité de l'utilisateur impossible");
        return false;
    }
    return act(std::string(name));
}

bool UserFolder::replace(std::string_view name, std::string_view bytes, mode_t mode, std::string* reason) const {
    return asOwner(name, reason, [&](const std::string& target) { return replaceAsOwner(target, bytes, mode, reason); });
}

bool UserFolder::replaceAsOwner(const std::string& target, std::string_view bytes, mode_t mode, std::string* reason) const {
    std::string temporary;
    int fd = -1;
    // O_EXCL makes a name already taken fail with EEXIST; that alone is retried, up to eight
    // attempts, and any other error ends the loop.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = "." + target + "." + randomSuffix();
        fd = openat2(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode,
                     kNoLinks | RESOLVE_BENEATH);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setReason(reason, std::strerror(errno));
        return false;
    }
    // The umask may have cleared bits at creation (0660 under umask 022 gives 0640), so the exact
    // mode is set here. The bytes are flushed before the rename, so that a crash cannot leave the
    // target's name on a half-written file.
    bool ok = ::fchmod(fd, mode) == 0 && AtomicFile::writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved at once, because close() may overwrite errno.
    int error = ok ? 0 : errno;
    // A write error can surface as late as close(), so a failure here also keeps the old file in
    // place.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(fd_, temporary.c_str(), fd_, target.c_str()) != 0) {
        error = errno;
        // A folder in the file's place: moved aside (it stays the user's), then replaced.
        if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
            // For a target named notes, the folder becomes .notes.ecarte. plus a random suffix,
            // which frees the name for the second rename.
            const std::string aside = "." + target + ".ecarte." + randomSuffix();
            ok = ::renameat(fd_, target.c_str(), fd_, aside.c_str()) == 0 &&
                 ::renameat(fd_, temporary.c_str(), fd_, target.c_str()) == 0;
            if (!ok) error = errno;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        setReason(reason, std::strerror(error));
        return false;
    }
    // fd_ was opened with O_PATH, which fsync() does not accept, so the folder is opened again for
    // reading to flush the rename.
    const int folder = openat2(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks | RESOLVE_BENEATH);
    if (folder >= 0) {
        ::fsync(folder);  // best effort: the rename is done either way
        ::close(folder);
    }
    return true;
}

bool UserFolder::remove(std::string_view name, std::string* reason) const {
    return asOwner(name, reason, [&](const std::string& n) {
        // A name already absent counts as success: nothing is left there, which is what was asked.
        if (::unlinkat(fd_, n.c_str(), 0) == 0 || errno == ENOENT) return true;
        // Linux answers EISDIR for a folder; AT_REMOVEDIR then removes it only when it is empty,
        // and otherwise the reason comes from that second attempt.
        if (errno == EISDIR && ::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) == 0) return true;
        setReason(reason, std::strerror(errno));
        return false;
    });
}

}  // namespace quorrin
