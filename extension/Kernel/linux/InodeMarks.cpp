// The kernel steps of the watch of the protected files: keys of files, marks of entries.
#include "extension/Kernel/linux/InodeMarks.hpp"

#include <fcntl.h>
#include <sys/statfs.h>

#include <cstring>

#include "extension/Kernel/linux/ProtectedFiles.hpp"
#include "extension/Kernel/linux/ProtectedUndo.hpp"

namespace quorrin::es::kernel {

// Builds and reads back the keys that identify protected files: eight raw bytes of filesystem id,
// then the file handle. Callers take the id out of a key with fsidOfKey to find that filesystem's
// descriptor, and openKnown reopens the file from it. Failures come back as empty values or a
// nonzero result, without logging.
std::optional<std::uint64_t> fsidOf(int fd) {
    struct statfs sfs {};
    if (::fstatfs(fd, &sfs) != 0) return std::nullopt;
    std::uint64_t id = 0;
    std::memcpy(&id, &sfs.f_fsid, sizeof id);
    return id;
}

std::uint64_t fsidOfKey(const std::string& key) {
    std::uint64_t id = 0;
    // A key shorter than eight bytes gives 0.
    if (key.size() >= sizeof id) std::memcpy(&id, key.data(), sizeof id);
    return id;
}

std::optional<std::string> keyAt(int folder, const char* name, std::uint64_t fsid) {
    auto handle = handleAt(folder, name);
    if (!handle) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&fsid), sizeof fsid) + *handle;
}

int markEntry(int group, unsigned flags, std::uint64_t mask, int at, const char* name) {
    if (!(flags & FAN_MARK_REMOVE)) flags |= FAN_MARK_ADD;
    if (name) return ::fanotify_mark(group, FAN_MARK_DONT_FOLLOW | flags, mask, at, name);
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    // FAN_MARK_DONT_FOLLOW is left out here: the /proc entry is itself a link, and must be
    // followed to reach the object.
    return ::fanotify_mark(group, flags, mask, AT_FDCWD, self.c_str());
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "/etc/ssh" gives "/etc"; "/etc", "/" and a name without a slash give "/".
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

Fd openKnown(const Fd* mount, const std::string& key, dev_t device, ino_t inode, struct stat& st) {
    Fd fd(mount ? openKey(mount->get(), key) : Fd());
    // `st` may already be filled when this returns an empty Fd, so test the descriptor first.
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != device || st.st_ino != inode) return Fd();
    return fd;
}

std::optional<std::string> pathOfFolder(const std::shared_ptr<Fd>& mount, const Record& folder) {
    if (!mount) return std::nullopt;
    Fd fd(openHandle(mount->get(), folder, O_PATH | O_CLOEXEC));
    if (!fd) return std::nullopt;
    auto path = pathOfDescriptor(fd.get());
    if (!path || path->ends_with(" (deleted)")) return std::nullopt;
    return path;
}

}  // namespace quorrin::es::kernel
