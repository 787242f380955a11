// The kept links: one folder per filesystem, made by root for root alone and checked before
// use (a folder, root's, no access for anyone else, reached with no link); each link named
// after the file's handle, and checked to be that very file once made.
#include "platform/es/linux/KeptLinks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/AsUser.hpp"

namespace quorrin::es::kernel {
namespace {

constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// A key may hold any byte, including "/" and NUL, so it is spelled in hex to serve as a file name:
// bytes 0a ff become "0aff". Reading them as unsigned keeps the shift within 0 to 15.
std::string hexOf(const std::string& key) {
    std::string out;
    out.reserve(key.size() * 2);
    for (unsigned char c : key) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

// A folder of root's that nobody else may enter, made when missing; -1 otherwise.
int rootOnlyFolder(int parent, const char* name, std::string& why) {
    // A folder that already exists is no failure; it goes through the same checks below as a new
    // one.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return -1;
    }
    const int fd = quorrin::openat2(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, kNoLinks);
    if (fd < 0) {
        why = errno == ELOOP ? "lien symbolique à sa place" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // 077 covers every permission of group and others: 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        why = "dossier d'un autre propriétaire ou ouvert à d'autres";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Climbs from an absolute path for as long as the parent is on the same device. With a filesystem
// mounted on /home, /home/a/f climbs to /home/a, then /home, and stops there because / is on
// another device. A path that cannot be looked up is returned as it is.
std::string KeptLinks::mountRootOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
    std::string at = path;
    while (at != "/") {
        const auto slash = at.find_last_of('/');
        // For /home the slash is at 0, and substr() would give an empty string instead of the
        // root.
        const std::string parent = slash == 0 ? std::string("/") : at.substr(0, slash);
        struct stat up {};
        if (::lstat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        at = parent;
    }
    return at;
}

// A hard link cannot cross filesystems, so the folder has to be on the file's own device: under
// the program's folder when /var/lib is on it, at the top of the mount otherwise.
std::string KeptLinks::folderFor(dev_t device, const std::string& mountRoot) {
    struct stat varLib {};
    if (::stat("/var/lib", &varLib) == 0 && varLib.st_dev == device) return std::string(varLibFolder) + "/keep";
    return (mountRoot.ends_with('/') ? mountRoot : mountRoot + "/") + keepFolderName;
}

// A null folder.fd means links on this device are given up. Acting only while it is set logs the
// failure once per folder.
void KeptLinks::failedLocked(Folder& folder, const std::string& why) {
    if (folder.fd) {
        folder.fd.reset();
        log_(LogLevel::error, "liens de garde impossibles dans " + folder.path + " (" + why +
                                  ") : un fichier protégé supprimé par un outil IA y est seulement journalisé");
    }
}

KeptLinks::Folder& KeptLinks::folderLocked(dev_t device, int at) {
    // Each device is set up once: a failed one keeps its entry with a null fd, so later calls
    // return at once without trying again.
    if (auto it = folders_.find(device); it != folders_.end()) return it->second;
    Folder& folder = folders_[device];
    auto path = pathOfDescriptor(at);
    folder.path = folderFor(device, mountRootOf(path.value_or("/")));
    std::string why;
    const auto slash = folder.path.find_last_of('/');
    const std::string parentPath = folder.path.substr(0, slash);
    int parent = quorrin::openat2(AT_FDCWD, parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks);
    if (parent < 0 && parentPath == varLibFolder) {
        // The program's own folder under /var/lib, made first.
        Fd varLib(quorrin::openat2(AT_FDCWD, "/var/lib", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks));
        if (varLib) parent = rootOnlyFolder(varLib.get(), "fr.quorrin.app.endpointsecurity", why);
    }
    if (parent < 0) {
        // failedLocked() logs only while the pointer is set, so it gets an invalid descriptor
        // first, which that call then resets.
        folder.fd = std::make_shared<Fd>(-1);
        failedLocked(folder, why.empty() ? std::strerror(errno) : why);
        return folder;
    }
    Fd parentFd(parent);
    // Only the last component is passed, resolved from the parent just opened and not from the
    // full path again.
    const int fd = rootOnlyFolder(parentFd.get(), folder.path.c_str() + slash + 1, why);
    folder.fd = std::make_shared<Fd>(fd);
    if (fd < 0) failedLocked(folder, why);
    if (folder.fd && !*folder.fd) folder.fd.reset();
    return folder;
}

// Links the file `name` under `at`, or the file open as `at` when the name is empty. The key
// stands for the file: seen again under the same key, it gets no second link, only its recorded
// path is updated.
void KeptLinks::keep(int at, const char* name, const struct stat& st, const std::string& key, const std::string& path) {
    if (!S_ISREG(st.st_mode)) return;
    std::lock_guard g(lock_);
    if (auto it = kept_.find(key); it != kept_.end()) {
        // The index holds one path per key, the latest; the old pair goes first, or lostAt() would
        // still find the file under its former path.
        if (it->second.path != path) {
            unindexLocked(it->second.path, key);
            it->second.path = path;
            byPath_.emplace(path, key);
        }
        return;
    }
    Folder& folder = folderLocked(st.st_dev, at);
    if (!folder.fd) return;
    const std::string linkName = hexOf(key);
    // Two passes: a link to another file found under this name is removed, then the link is made
    // afresh. If the second also ends on the wrong file, this one stays unkept but the folder
    // remains in use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // EEXIST goes through the same check as a link just made, so one left from an earlier run
        // is taken over when it is the same file.
        if (::linkat(at, name, folder.fd->get(), linkName.c_str(), *name ? 0 : AT_EMPTY_PATH) == 0 || errno == EEXIST) {
            // The link there must be this very file (an entry swapped meanwhile, or one left
            // from before under a handle given again, is not).
            struct stat kept {};
            if (::fstatat(folder.fd->get(), linkName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                kept.st_dev == st.st_dev && kept.st_ino == st.st_ino) {
                kept_.emplace(key, Entry{st.st_dev, linkName, path});
                byPath_.emplace(path, key);
                return;
            }
            ::unlinkat(folder.fd->get(), linkName.c_str(), 0);
            continue;
        }
        if (errno == ENOENT || errno == ENOTDIR) return;  // gone meanwhile
        // Any other error gives up the whole folder: later files on this device get no link, and
        // lostAt() and find() skip those already made.
        failedLocked(folder, std::strerror(errno));
        return;
    }
}

std::optional<std::string> KeptLinks::lostAt(const std::string& path) const {
    std::lock_guard g(lock_);
    // Several keys can share a path, for instance when a file was replaced by a new one; the first
    // whose file has lost its other names is returned.
    auto [first, last] = byPath_.equal_range(path);
    for (auto at = first; at != last; ++at) {
        auto it = kept_.find(at->second);
        if (it == kept_.end()) continue;
        auto folder = folders_.find(it->second.device);
        if (folder == folders_.end() || !folder->second.fd) continue;
        struct stat st {};
        // A link count of 1 means the kept link is the file's last name. A file with one name and
        // its kept link counts 2, and deleting that name leaves 1.
        if (::fstatat(folder->second.fd->get(), it->second.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink == 1)
            return at->second;
    }
    return std::nullopt;
}

void KeptLinks::unindexLocked(const std::string& path, const std::string& key) {
    auto [first, last] = byPath_.equal_range(path);
    for (auto at = first; at != last; ++at) {
        // Only the matching pair is erased, since other keys may be indexed under the same path.
        if (at->second == key) {
            byPath_.erase(at);
            return;
        }
    }
}

std::optional<KeptLinks::Kept> KeptLinks::find(const std::string& key) const {
    std::lock_guard g(lock_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return std::nullopt;
    auto folder = folders_.find(it->second.device);
    if (folder == folders_.end() || !folder->second.fd) return std::nullopt;
    // The descriptor is shared, so it stays open for the caller even if failedLocked() resets the
    // folder's pointer after the lock is released.
    return Kept{folder->second.fd, it->second.name};
}

void KeptLinks::drop(const std::string& key, bool onlyLast) {
    std::lock_guard g(lock_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return;
    auto folder = folders_.find(it->second.device);
    if (folder != folders_.end() && folder->second.fd) {
        struct stat st {};
        const int fd = folder->second.fd->get();
        // With onlyLast, a file that still has another name keeps its link and entry: a count of 2
        // returns here, a count of 1 goes on to the unlink. A failed lookup also goes on, so the
        // entry is dropped.
        if (onlyLast && ::fstatat(fd, it->second.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink > 1) return;
        ::unlinkat(fd, it->second.name.c_str(), 0);
    }
    eraseLocked(it);
}

void KeptLinks::eraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
    // Must come before the erase, because the path and key passed here live inside the entry.
    unindexLocked(it->second.path, it->first);
    kept_.erase(it);
}

// First forgets the entries whose key `known` rejects, then compares each folder's listing with
// what remains and removes the links that have no entry or are their file's last name. `known`
// runs with the lock held, so it must not call back into this object.
void KeptLinks::sweep(const std::function<bool(const std::string&)>& known) {
    std::lock_guard g(lock_);
    for (auto it = kept_.begin(); it != kept_.end();) {
        // Taken before the erase, which invalidates `it`.
        auto next = std::next(it);
        if (!known(it->first)) eraseLocked(it);
        it = next;
    }
    std::unordered_map<dev_t, std::unordered_map<std::string, std::string>> names;  // device: name -> key
    for (const auto& [key, entry] : kept_) names[entry.device].emplace(entry.name, key);
    for (auto& [device, folder] : folders_) {
        if (!folder.fd) continue;
        // Opened anew because closedir() closes the descriptor it was given, and the folder's own
        // must stay open; the new one also has its own reading position, starting at the first
        // name.
        const int dup = ::openat(folder.fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
        if (!dir) {
            if (dup >= 0) ::close(dup);
            continue;
        }
        // Empty when no entry is left on this device, and every link found there is then removed.
        auto& here = names[device];
        std::vector<std::string> gone;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // A failed lookup does not count as last, so a link that still has its entry is left
            // alone.
            const bool last = ::fstatat(folder.fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink <= 1;
            auto it = here.find(name);
            if (it != here.end() && !last) continue;
            if (it != here.end())
                if (auto entry = kept_.find(it->second); entry != kept_.end()) eraseLocked(entry);
            // Unlinked only after closedir(), so that the folder does not change while it is being
            // listed.
            gone.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : gone) ::unlinkat(folder.fd->get(), name.c_str(), 0);
    }
}

}  // namespace quorrin::es::kernel
