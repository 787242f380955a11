// The set of protected files by inode: what it keeps when a file moves, an inode number is
// given again, or the protected folders change.
#include "extension/Kernel/linux/ProtectedFiles.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/core/AsUser.hpp"

namespace quorrin::es::kernel {

#ifndef AT_HANDLE_FID
// For headers that lack the flag. Whether the running kernel accepts it is found out at the first
// call, not here.
#define AT_HANDLE_FID 0x200
#endif

// The two maps mirror each other: byInode_ holds the record, byKey_ leads from its key back to the
// inode. Each change updates both under one hold of lock_, which is what lets byKey and pathByKey
// use at() without a check.
bool ProtectedFiles::remember(const Identity& id, const std::string& key, std::string path, bool folder) {
    std::lock_guard g(lock_);
    // Done before the limit is tested, so a replaced entry frees its own place: with a limit of 2
    // and both places taken, a known key coming back under a new inode still fits.
    if (auto it = byKey_.find(key); it != byKey_.end() && !(it->second == id)) eraseLocked(it->second);
    if (auto it = byInode_.find(id); it != byInode_.end()) {
        // The same inode under another handle: the first file is gone and its number given
        // again.
        if (it->second.key != key) byKey_.erase(it->second.key);
        it->second = Known{key, std::move(path), folder};
        byKey_[key] = id;
        return true;
    }
    // Only an inode not yet known gets here, so a full set still takes new paths for the files it
    // has.
    if (byInode_.size() >= limit_) return false;
    byInode_.emplace(id, Known{key, std::move(path), folder});
    byKey_[key] = id;
    return true;
}

void ProtectedFiles::eraseLocked(const Identity& id) {
    auto it = byInode_.find(id);
    if (it == byInode_.end()) return;
    // From here on `id` may dangle: remember passes a reference into the very byKey_ entry erased
    // here. The record is therefore erased through the iterator.
    byKey_.erase(it->second.key);
    byInode_.erase(it);
}

std::optional<ProtectedFiles::Identity> ProtectedFiles::forget(const std::string& key) {
    std::lock_guard g(lock_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    // Copied, since eraseLocked destroys the entry it is read from.
    const Identity id = it->second;
    eraseLocked(id);
    return id;
}

std::optional<ProtectedFiles::Known> ProtectedFiles::find(const Identity& id) const {
    std::lock_guard g(lock_);
    auto it = byInode_.find(id);
    if (it == byInode_.end()) return std::nullopt;
    return it->second;
}

std::optional<ProtectedFiles::Known> ProtectedFiles::byKey(std::string_view key) const {
    std::lock_guard g(lock_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    return byInode_.at(it->second);
}

std::optional<std::pair<std::string, bool>> ProtectedFiles::pathByKey(std::string_view key) const {
    std::lock_guard g(lock_);
    auto it = byKey_.find(key);
    if (it == byKey_.end()) return std::nullopt;
    const Known& known = byInode_.at(it->second);
    return std::pair<std::string, bool>(known.path, known.folder);
}

std::vector<std::pair<ProtectedFiles::Identity, std::string>> ProtectedFiles::entries() const {
    std::lock_guard g(lock_);
    std::vector<std::pair<Identity, std::string>> out;
    out.reserve(byInode_.size());
    for (const auto& [id, known] : byInode_) out.emplace_back(id, known.key);
    return out;
}

// `selected` runs with lock_ held: it must not call back into this set, which would deadlock, and
// lookups wait while it runs.
void ProtectedFiles::keepOnly(const std::function<bool(std::string_view)>& selected) {
    std::lock_guard g(lock_);
    for (auto it = byInode_.begin(); it != byInode_.end();) {
        if (selected(it->second.path)) {
            ++it;
            continue;
        }
        byKey_.erase(it->second.key);
        it = byInode_.erase(it);
    }
}

std::size_t ProtectedFiles::size() const {
    std::lock_guard g(lock_);
    return byInode_.size();
}

// Skips the 8 bytes of the fsid: a key of 20 bytes gives a part of 12. The size is tested first
// because substr throws when it starts past the end.
std::string_view handlePart(std::string_view key) {
    return key.size() < sizeof(std::uint64_t) ? std::string_view() : key.substr(sizeof(std::uint64_t));
}

std::optional<std::string> handleOf(int fd, std::uint64_t& mount) {
    constexpr int uniqueMountID = 0x001;  // AT_HANDLE_MNT_ID_UNIQUE
    static std::atomic<bool> unavailable{false};
    if (unavailable.load(std::memory_order_relaxed)) return std::nullopt;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* h = reinterpret_cast<file_handle*>(storage);
    h->handle_bytes = MAX_HANDLE_SZ;
    // Called directly because, with the unique id asked for, the kernel writes 64 bits into
    // `mount`, where the library's wrapper takes an int.
    if (::syscall(SYS_name_to_handle_at, fd, "", h, &mount, AT_EMPTY_PATH | AT_HANDLE_FID | uniqueMountID) != 0) {
        // EINVAL ends the attempts for the life of the process; another error concerns this
        // descriptor alone.
        if (errno == EINVAL) unavailable.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    // The type's 4 bytes, then the handle's: 8 handle bytes give a part of 12. openKey and
    // handlePart rely on this layout.
    std::string part(reinterpret_cast<const char*>(&h->handle_type), sizeof h->handle_type);
    part.append(reinterpret_cast<const char*>(storage + sizeof(file_handle)), h->handle_bytes);
    return part;
}

std::optional<std::string> handleAt(int folder, const char* name) {
    // The handle as fanotify encodes it (AT_HANDLE_FID, Linux 6.5); older kernels encode
    // the same bytes for the filesystems that can be marked.
    static std::atomic<int> fidFlag{AT_HANDLE_FID};
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* h = reinterpret_cast<file_handle*>(storage);
    int mountID = 0;
    for (;;) {
        // Set again at each turn, as the call overwrites it with a length.
        h->handle_bytes = MAX_HANDLE_SZ;
        // Kept in a local so that the test below judges the flag this call used, even if another
        // thread has cleared it since.
        const int flag = fidFlag.load(std::memory_order_relaxed);
        if (::name_to_handle_at(folder, name, h, &mountID, (*name ? 0 : AT_EMPTY_PATH) | flag) == 0) break;
        // Retried only when a flag was passed, so the loop ends: with 0, a failure returns.
        if (errno == EINVAL && flag != 0) {
            fidFlag.store(0, std::memory_order_relaxed);
            continue;
        }
        return std::nullopt;
    }
    std::string part(reinterpret_cast<const char*>(&h->handle_type), sizeof h->handle_type);
    part.append(reinterpret_cast<const char*>(storage + sizeof(file_handle)), h->handle_bytes);
    return part;
}

int openFolderOf(const std::string& path, std::string& name) {
    const auto slash = path.find_last_of('/');
    // "/a/" and "/" end in a slash and name no entry. A path without a slash stops at the first
    // test, before npos + 1 wraps to 0.
    if (!path.starts_with('/') || slash + 1 == path.size()) {
        errno = EINVAL;
        return -1;
    }
    name = path.substr(slash + 1);
    // "/a/b" gives "/a" and "b"; for "/b" the part before the slash is empty, hence "/".
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    return quorrin::openat2(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                            RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

}  // namespace quorrin::es::kernel
