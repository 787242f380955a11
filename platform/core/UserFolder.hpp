#pragma once
// A folder of one user's that a root program reads and writes in, without ever following
// a link there. The folder is reached from "/" with no symbolic link anywhere on its path
// (openat2 with RESOLVE_NO_SYMLINKS) and must belong to the user; each file in it is then
// opened from the folder's descriptor, beneath it and again without links
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Every read and write is made with the user's
// file-system identity (fsuid/fsgid of the calling thread, for that call only), so a
// folder swapped for a link to /etc, or a file for a link or a hard link to one of root's,
// gives root's program nothing the user could not read or write already.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/SafeFile.hpp"

namespace quorrin {

class UserFolder {
public:
    // The folder at `path` (absolute), when it is a folder owned by `owner` reached without
    // any link; otherwise nothing, with the reason (a short French text) in `reason`.
    static std::optional<UserFolder> open(const std::string& path, uid_t owner, std::string* reason = nullptr);

    UserFolder(UserFolder&& other) noexcept;
    UserFolder& operator=(UserFolder&& other) noexcept;
    UserFolder(const UserFolder&) = delete;
    UserFolder& operator=(const UserFolder&) = delete;
    ~UserFolder();

    const std::string& path() const { return path_; }
    uid_t owner() const { return owner_; }
    // Whether `path` still names this very folder (same device and inode, still no link).
    bool stillAtPath() const;

    // A file of the folder (`name` is one path component), read as the user with
    // SafeFile's checks: a regular file only, never waited on, within the size cap.
    SafeFile::Read read(std::string_view name, SafeFile::Options options = {}) const;
    // Which file stands at the name now (not following a link), looked at as the user.
    std::optional<SafeFile::Identity> identity(std::string_view name) const;
    // Replaces a file of the folder as a whole, as the user: a temporary file beside it,
    // flushed, then renamed over it (a link in its place is replaced, never followed).
    bool replace(std::string_view name, std::string_view bytes, mode_t mode = 0600, std::string* reason = nullptr) const;
    // Removes a file of the folder, as the user; true when nothing is left at the name.
    bool remove(std::string_view name, std::string* reason = nullptr) const;

private:
    UserFolder(int fd, std::string path, uid_t owner, gid_t group, dev_t device, ino_t inode);
    // Runs `act` on the name, when it is one path component, with the owner's file-system
    // identity.
    bool asOwner(std::string_view name, std::string* reason, const std::function<bool(const std::string&)>& act) const;
    bool replaceAsOwner(const std::string& target, std::string_view bytes, mode_t mode, std::string* reason) const;
    int fd_ = -1;  // O_PATH
    std::string path_;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace quorrin
