// The kept links: one folder per filesystem, made by root for root alone and checked before
// use (a folder, root's, no access for anyone else, reached with no link, locked by the
// instance that uses it); each link named after the file's handle, and checked to be that
// very file once made.
#include "extension/Kernel/linux/KeptLinks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/core/AsUser.hpp"
#include "platform/core/Hex.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"

namespace quorrin::es::kernel {
namespace {

// Why a keep folder is refused when another instance holds it.
constexpr const char* otherInstance = "utilisé par une autre instance de ce programme";

constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

std::string hexOf(std::string_view bytes) { return lowerHex(bytes); }

// A name no kept link has (those are a handle's hex digits alone).
std::string asideName() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        return "aside-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }
    return "aside-" + hexOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// A folder of root's that nobody else may enter, made when missing (if `make`); -1
// otherwise.
int rootOnlyFolder(int parent, const char* name, bool make, std::string& why) {
    if (make && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return -1;
    }
    const int fd = quorrin::openat2(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, kNoLinks);
    if (fd < 0) {
        why = errno == ELOOP ? "lien symbolique à sa place" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        why = "dossier d'un autre propriétaire ou ouvert à d'autres";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The program's own folder under /var/lib, locked while an instance takes a keep folder or
// holds one a moment to empty it (`how`: LOCK_EX to take one, LOCK_SH to empty one): an
// instance taking a folder waits for every moment begun, so that a folder it finds locked is
// a live instance's. None when that folder cannot be had (then a moment is waited out a
// while instead).
Fd lockedGate(const std::string& gate, int how) {
    std::string why;
    const auto slash = gate.rfind('/');
    if (slash == std::string::npos || slash == 0) return Fd();
    Fd parent(quorrin::openat2(AT_FDCWD, gate.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks));
    if (!parent) return Fd();
    Fd folder(rootOnlyFolder(parent.get(), gate.c_str() + slash + 1, true, why));
    if (!folder) return folder;
    while (::flock(folder.get(), how) != 0)
        if (errno != EINTR) return Fd();
    return folder;
}

// The keep folder at `path`, made when missing (if `make`), checked and locked for this
// instance; none otherwise, with why. `gate`: the folder whose lock orders the instances.
Fd openKeepFolder(const std::string& path, bool make, const std::string& gate, std::string& why) {
    std::string name;
    int parent = openFolderOf(path, name);
    if (parent < 0 && make && path == std::string(KeptLinks::varLibFolder) + "/" + name) {
        // The program's own folder under /var/lib, made first.
        Fd varLib(quorrin::openat2(AT_FDCWD, "/var/lib", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, kNoLinks));
        if (varLib) parent = rootOnlyFolder(varLib.get(), "fr.quorrin.app.endpointsecurity", true, why);
    }
    if (parent < 0) {
        if (why.empty()) why = std::strerror(errno);
        return Fd();
    }
    Fd parentFd(parent);
    Fd folder(rootOnlyFolder(parentFd.get(), name.c_str(), make, why));
    if (!folder) return folder;
    // One instance per keep folder: another one's links are not this one's to sweep. An
    // instance emptying what an earlier run left holds the folder a moment, within the
    // gate's shared lock; one taking a folder for use holds the gate alone, so that a lock
    // it meets then is a live instance's. Without a gate, the moment is waited out a while.
    const Fd gateLock = make ? lockedGate(gate, LOCK_EX) : Fd();
    for (int attempt = 0;; ++attempt) {
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return folder;
        if (errno != EWOULDBLOCK || !make || gateLock || attempt >= 50) break;
        ::usleep(5000);
    }
    why = errno == EWOULDBLOCK ? otherInstance : std::strerror(errno);
    return Fd();
}

// Removes everything in a folder of root's (at any depth), following no link; whether
// anything was there.
// Empties a keep folder but for the names in `spared` (at its top). Whether anything went.
bool emptyFolder(int fd, const std::set<std::string>& spared = {}) {
    const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!dir) {
        if (dup >= 0) ::close(dup);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !spared.contains(std::string(name))) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        Fd below(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below) emptyFolder(below.get());
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    return !names.empty();
}

// Whether `path` names the file of `st`, looked at without following a link; when that
// cannot be told (a link on the way, a folder gone), it is taken to.
bool stillAt(const std::string& path, const struct stat& st) {
    std::string name;
    Fd parent(openFolderOf(path, name));
    if (!parent) return true;
    struct stat now {};
    if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    return now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

}  // namespace

std::string KeptLinks::mountRootOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return path;
    std::string at = path;
    while (at != "/") {
        const auto slash = at.find_last_of('/');
        const std::string parent = slash == 0 ? std::string("/") : at.substr(0, slash);
        struct stat up {};
        if (::lstat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        at = parent;
    }
    return at;
}

std::string KeptLinks::folderFor(dev_t device, const std::string& mountRoot) {
    struct stat varLib {};
    if (::stat("/var/lib", &varLib) == 0 && varLib.st_dev == device) return std::string(varLibFolder) + "/keep";
    return (mountRoot.ends_with('/') ? mountRoot : mountRoot + "/") + keepFolderName;
}

void KeptLinks::failedLocked(Folder& folder, const std::string& why) {
    folder.fd.reset();
    folder.retryAt = std::chrono::steady_clock::now() + retryDelay;
    if (folder.why == why) return;
    folder.why = why;
    log_(LogLevel::error,
         LogFields{{"event", "kept-links-unavailable"}, {"cause", why == otherInstance ? "other-instance" : "error"}},
         "liens de garde impossibles dans " + folder.path + " (" + why +
                              ") : un fichier protégé supprimé par un outil IA y est seulement journalisé");
}

KeptLinks::Folder& KeptLinks::folderLocked(dev_t device, int at) {
    auto [it, made] = folders_.try_emplace(device);
    Folder& folder = it->second;
    if (folder.fd || (!made && std::chrono::steady_clock::now() < folder.retryAt)) return folder;
    if (folder.path.empty()) {
        auto path = pathOfDescriptor(at);
        folder.path = folderFor(device, mountRootOf(path.value_or("/")));
    }
    std::string why;
    Fd fd = openKeepFolder(folder.path, true, gate_, why);
    if (!fd) {
        failedLocked(folder, why);
        return folder;
    }
    if (!folder.why.empty()) log_(LogLevel::notice, logEvent("kept-links-available"), "liens de garde de nouveau possibles dans " + folder.path);
    folder.why.clear();
    // Taken the first time: what is in it was left by an earlier run (a live instance
    // would hold it), and goes before anything of this run's is kept there.
    if (!std::exchange(folder.swept, true) && emptyFolder(fd.get(), spared_))
        log_(LogLevel::notice, logEvent("kept-links-cleared"), "liens de garde laissés par une exécution précédente retirés de " + folder.path);
    folder.fd = std::make_shared<Fd>(std::move(fd));
    return folder;
}

bool KeptLinks::lastNameLocked(const Entry& entry) const {
    auto folder = folders_.find(entry.device);
    if (folder == folders_.end() || !folder->second.fd) return false;
    struct stat st {};
    if (::fstatat(folder->second.fd->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return st.st_nlink <= 1;
}

bool KeptLinks::heldLocked(const std::string& key) const {
    auto it = holds_.find(key);
    return it != holds_.end() && it->second > 0;
}

void KeptLinks::unlinkLocked(const Entry& entry) {
    auto folder = folders_.find(entry.device);
    if (folder != folders_.end() && folder->second.fd) ::unlinkat(folder->second.fd->get(), entry.name.c_str(), 0);
}

void KeptLinks::keep(int at, const char* name, const struct stat& st, const std::string& key, const std::string& path) {
    if (!S_ISREG(st.st_mode)) return;
    std::lock_guard g(lock_);
    if (auto it = kept_.find(key); it != kept_.end()) {
        it->second.unwanted = false;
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
    const int keepFd = folder.fd->get();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::linkat(at, name, keepFd, linkName.c_str(), *name ? 0 : AT_EMPTY_PATH) == 0 || errno == EEXIST) {
            // The link there must be this very file (an entry swapped meanwhile, or one left
            // from before under a handle given again, is not).
            struct stat kept {};
            if (::fstatat(keepFd, linkName.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 || kept.st_dev != st.st_dev ||
                kept.st_ino != st.st_ino) {
                ::unlinkat(keepFd, linkName.c_str(), 0);
                continue;
            }
            // A file whose other names went meanwhile: kept until the watch has looked, since
            // the change that took its name may not be read yet (a tool's removal, whose undo
            // needs this link).
            Entry entry{st.st_dev, linkName, path};
            const bool lastName = lastNameLocked(entry) && !heldLocked(key);
            kept_.emplace(key, std::move(entry));
            byPath_.emplace(path, key);
            if (lastName) lookLocked(key);
            return;
        }
        if (errno == ENOENT || errno == ENOTDIR) return;  // gone meanwhile
        failedLocked(folder, std::strerror(errno));
        return;
    }
}

std::optional<std::string> KeptLinks::lostAt(const std::string& path,
                                             const std::unordered_set<std::string>* movedAway) const {
    std::lock_guard g(lock_);
    auto [first, last] = byPath_.equal_range(path);
    for (auto at = first; at != last; ++at) {
        auto it = kept_.find(at->second);
        if (it == kept_.end()) continue;
        auto folder = folders_.find(it->second.device);
        if (folder == folders_.end() || !folder->second.fd) continue;
        struct stat st {};
        if (::fstatat(folder->second.fd->get(), it->second.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Its kept link its only name, or another file at its protected name (a second name
        // made elsewhere does not keep the protected one).
        if (st.st_nlink == 1) return at->second;
        if (!(movedAway && movedAway->contains(at->second)) && !stillAt(path, st)) return at->second;
    }
    return std::nullopt;
}

void KeptLinks::unindexLocked(const std::string& path, const std::string& key) {
    auto [first, last] = byPath_.equal_range(path);
    for (auto at = first; at != last; ++at) {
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
    return Kept{folder->second.fd, it->second.name};
}

void KeptLinks::drop(const std::string& key) {
    std::lock_guard g(lock_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return;
    unlinkLocked(it->second);
    eraseLocked(it);
}

void KeptLinks::hold(const std::string& key) {
    if (key.empty()) return;
    std::lock_guard g(lock_);
    ++holds_[key];
    if (auto it = kept_.find(key); it != kept_.end()) it->second.lastNameSeen = false;
}

void KeptLinks::release(const std::string& key) {
    if (key.empty()) return;
    std::lock_guard g(lock_);
    auto held = holds_.find(key);
    if (held == holds_.end()) return;
    if (--held->second > 0) return;
    holds_.erase(held);
    auto it = kept_.find(key);
    if (it == kept_.end()) return;
    if (it->second.unwanted) {
        unlinkLocked(it->second);
        eraseLocked(it);
        return;
    }
    // Its last name gone: by the change this hold was for, or by one the watch has not read
    // yet (a tool's move over the name an undo has just given back), whose undo will hold
    // it. The watch looks once that is read. Woken under the lock: once `onToLook` has
    // taken the wake away, none is under way.
    if (!lastNameLocked(it->second)) return;
    lookLocked(key);
}

void KeptLinks::lookLocked(const std::string& key) {
    toLook_.insert(key);
    if (wake_) wake_();
}

void KeptLinks::onToLook(std::function<void()> wake) {
    std::lock_guard g(lock_);
    wake_ = std::move(wake);
}

std::vector<std::string> KeptLinks::takeToLook() {
    std::lock_guard g(lock_);
    std::vector<std::string> keys(toLook_.begin(), toLook_.end());
    toLook_.clear();
    return keys;
}

int KeptLinks::holds(const std::string& key) const {
    std::lock_guard g(lock_);
    auto it = holds_.find(key);
    return it == holds_.end() ? 0 : it->second;
}

KeptLinks::Look KeptLinks::check(const std::string& key) {
    std::lock_guard g(lock_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return Look::kept;
    if (heldLocked(key) || !lastNameLocked(it->second)) {
        it->second.lastNameSeen = false;
        return Look::kept;
    }
    // A file's name and the event telling of its going are not one step for the kernel: a
    // look that finds the last name gone may come before that event is queued. Two looks,
    // the queue read before each, leave it time to be.
    if (!std::exchange(it->second.lastNameSeen, true)) return Look::again;
    unlinkLocked(it->second);
    eraseLocked(it);
    return Look::dropped;
}

void KeptLinks::eraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
    unindexLocked(it->second.path, it->first);
    kept_.erase(it);
}

void KeptLinks::sweep(const std::function<bool(const std::string&)>& known, std::vector<std::string>* lastNames) {
    std::lock_guard g(lock_);
    for (auto it = kept_.begin(); it != kept_.end();) {
        auto next = std::next(it);
        if (!known(it->first)) {
            if (heldLocked(it->first))
                it->second.unwanted = true;
            else
                eraseLocked(it);
        }
        it = next;
    }
    std::unordered_map<dev_t, std::unordered_map<std::string, std::string>> names;  // device: name -> key
    for (const auto& [key, entry] : kept_) names[entry.device].emplace(entry.name, key);
    for (auto& [device, folder] : folders_) {
        if (!folder.fd) continue;
        const int dup = ::openat(folder.fd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
        if (!dir) {
            if (dup >= 0) ::close(dup);
            continue;
        }
        auto& here = names[device];
        std::vector<std::string> gone;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            auto it = here.find(name);
            if (it == here.end()) {
                gone.push_back(name);
                continue;
            }
            auto kept = kept_.find(it->second);
            if (kept == kept_.end() || heldLocked(it->second) || !lastNameLocked(kept->second)) continue;
            if (lastNames) {
                lastNames->push_back(it->second);
                continue;
            }
            eraseLocked(kept);
            gone.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : gone) ::unlinkat(folder.fd->get(), name.c_str(), 0);
    }
}

void KeptLinks::clear() {
    std::lock_guard g(lock_);
    for (auto& [_, folder] : folders_)
        if (folder.fd) emptyFolder(folder.fd->get());
    kept_.clear();
    byPath_.clear();
    toLook_.clear();
    folders_.clear();
}

void KeptLinks::spareEarlier(const std::vector<std::string>& keys) {
    std::lock_guard g(lock_);
    spared_.clear();
    for (const auto& key : keys) spared_.insert(hexOf(key));
}

std::shared_ptr<Fd> KeptLinks::folderOn(int at) {
    struct stat on {};
    if (at < 0 || ::fstat(at, &on) != 0) return nullptr;
    std::lock_guard g(lock_);
    return folderLocked(on.st_dev, at).fd;
}

bool KeptLinks::adoptEarlier(const std::string& key, int at, const std::string& path) {
    struct stat on {};
    if (at < 0 || ::fstat(at, &on) != 0) return false;
    std::lock_guard g(lock_);
    if (kept_.contains(key)) return true;
    Folder& folder = folderLocked(on.st_dev, at);
    if (!folder.fd) return false;
    const std::string name = hexOf(key);
    struct stat st {};
    // The earlier run's link, as it made it: a regular file of that filesystem.
    if (::fstatat(folder.fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != on.st_dev)
        return false;
    kept_.emplace(key, Entry{on.st_dev, name, path});
    byPath_.emplace(path, key);
    return true;
}

void KeptLinks::reconcile(std::vector<std::string> mounts) {
    // Only what this instance could have left: /var/lib's filesystem here, the others' at
    // their first use (folderLocked). Another instance's folders, on filesystems this one
    // does not protect, are never held, even for a moment.
    if (mounts.empty()) mounts = {mountRootOf("/var/lib")};
    std::set<dev_t> seen;
    for (const auto& point : mounts) {
        struct stat st {};
        if (::stat(point.c_str(), &st) != 0 || !seen.insert(st.st_dev).second) continue;
        std::lock_guard g(lock_);
        if (folders_.contains(st.st_dev)) continue;
        const std::string path = folderFor(st.st_dev, point);
        const Fd gate = lockedGate(gate_, LOCK_SH);
        std::string why;
        Fd folder = openKeepFolder(path, false, gate_, why);
        if (!folder) continue;  // none, not root's alone, or another instance's
        if (emptyFolder(folder.get()))
            log_(LogLevel::notice, logEvent("kept-links-cleared"), "liens de garde laissés par une exécution précédente retirés de " + path);
        // The lock goes with the descriptor: a filesystem this run does not protect is not
        // kept busy.
    }
}

std::optional<std::string> KeptLinks::removeAside(int folder, const std::string& name, std::string_view handle,
                                                  bool isFolder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return std::string(std::strerror(errno));
    std::lock_guard g(lock_);
    Folder& keep = folderLocked(st.st_dev, folder);
    if (!keep.fd) return std::nullopt;
    const int k = keep.fd->get();
    const std::string aside = asideName();
    if (::renameat2(folder, name.c_str(), k, aside.c_str(), RENAME_NOREPLACE) != 0) {
        // Another mount of that filesystem: the keep folder cannot be reached from there.
        if (errno == EXDEV) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    // Put back where it was (never over anything), else under a name of its own beside it:
    // nothing of the user's stays in the keep folder.
    auto putBack = [&] {
        if (::renameat2(k, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return;
        ::renameat2(k, aside.c_str(), folder, (".quorrin-" + aside).c_str(), RENAME_NOREPLACE);
    };
    auto moved = handleAt(k, aside.c_str());
    if (!moved || *moved != handle) {
        putBack();
        return std::string("fichier remplacé entre-temps");
    }
    if (::unlinkat(k, aside.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) {
        const int error = errno;
        putBack();
        return std::string(error == ENOTEMPTY || error == EEXIST ? "dossier non vide" : std::strerror(error));
    }
    return std::string();
}

}  // namespace quorrin::es::kernel
