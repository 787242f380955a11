#pragma once
// The files and folders of the selected (protected) folders, known by their inode rather than
// by their path, so that an open is judged as the protected file it reaches whatever path
// reaches it: a file moved out, a hard link elsewhere, a renamed folder or a bind mount.
//
// `ProtectedFiles` is the set: each file under the protected path it was last known by,
// with its file handle (which, unlike an inode number, is never given to another file once
// this one is gone). `ProtectedFilesWatch` fills it from a walk of each selected folder and
// keeps it current from the directory-entry events of the filesystem (creations, moves,
// removals, hard links), and reports the hard links made to known files.
// Not for use outside extension/Kernel/linux.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorrin::es::kernel {

class ProtectedFiles {
public:
    // About 200 bytes each (paths of 80 characters): some 20 MB at the most. Past it, the
    // files not known yet are judged by their path alone.
    static constexpr std::size_t defaultLimit = 100'000;
    explicit ProtectedFiles(std::size_t limit = defaultLimit) : limit_(limit) {}

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Known {
        std::string key;   // fsid, handle type and handle bytes (FanotifyRecords' handleKey)
        std::string path;  // the protected path it is known by
        bool folder = false;
    };

    // Adds a file, or gives a known one its new path. False when the set is full and the
    // file was not known; a key already known under another inode (an inode number given
    // again) is replaced.
    bool remember(const Identity& id, const std::string& key, std::string path, bool folder);
    // The identity the file had, when it was known.
    std::optional<Identity> forget(const std::string& key);
    std::optional<Known> find(const Identity& id) const;
    std::optional<Known> byKey(std::string_view key) const;
    // The path and kind (folder or not) of the file with that key, without its key: what an
    // open's judgement needs, found without an allocation but the path's.
    std::optional<std::pair<std::string, bool>> pathByKey(std::string_view key) const;
    // Every file known, with its key.
    std::vector<std::pair<Identity, std::string>> entries() const;
    // Drops the files whose protected path is no longer selected.
    void keepOnly(const std::function<bool(std::string_view)>& selected);
    std::size_t size() const;
    std::size_t limit() const { return limit_; }

private:
    struct IdentityHash {
        std::size_t operator()(const Identity& i) const noexcept {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(i.inode) * 1000003u ^
                                              static_cast<std::uint64_t>(i.device));
        }
    };
    // Keys looked up as they are read (a view), not copied into a string first.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>()(key); }
    };
    void eraseLocked(const Identity& id);

    const std::size_t limit_;
    mutable std::mutex lock_;  // held for memory operations only: the open path reads here
    std::unordered_map<Identity, Known, IdentityHash> byInode_;
    std::unordered_map<std::string, Identity, KeyHash, std::equal_to<>> byKey_;
};

// The handle of the entry `name` of a folder (of the descriptor itself when `name` is empty)
// as a key's handle part: type and bytes, no fsid. Nothing when the filesystem gives none.
std::optional<std::string> handleAt(int folder, const char* name);
// A key's handle part.
std::string_view handlePart(std::string_view key);
// The handle of an open file (as `handleAt`) with the unique id of the mount it was opened
// through, which the kernel never gives another mount (Linux 6.12); nothing where either
// cannot be had.
std::optional<std::string> handleOf(int fd, std::uint64_t& mount);
// The folder that holds the absolute `path`, opened (O_PATH) without following any link on
// the way, with the name `path` has in it; -1 (errno set) when it cannot be opened or `path`
// names no entry of a folder.
int openFolderOf(const std::string& path, std::string& name);

}  // namespace quorrin::es::kernel
