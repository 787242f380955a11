#pragma once
// Acting in a user's folders from a root program without gaining anything there: the calling
// thread takes the user's file-system identity for a scope, and paths are resolved with no
// link followed anywhere.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quorrin {

// The calling thread takes the user's file-system identity (user, group, and the group as
// its only supplementary group) until the scope ends. Linux keeps credentials per thread
// and the raw system calls change only the calling one. Not root, or `uid` 0: nothing
// changes (the program can act only as itself anyway).
class AsUser {
public:
    AsUser(uid_t uid, gid_t gid);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;
    // False when the identity was to change and did not: nothing may be done then.
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
    bool changed_ = false;
    bool changedGroups_ = false;
    uid_t previousUid_ = 0;
    gid_t previousGid_ = 0;
    std::vector<gid_t> groups_;
};

// openat2(2) with these `flags`, `mode` (for O_CREAT) and RESOLVE_… `resolve` flags, tried
// again when interrupted; -1 with errno on failure. Where the system call is refused
// (ENOSYS: a kernel before 5.6, or a seccomp filter such as systemd's RestrictSUIDSGID=,
// which cannot look into its flags), the same resolution is made one component at a time
// (`openat2ByComponents`): RESOLVE_NO_SYMLINKS, RESOLVE_NO_MAGICLINKS and RESOLVE_BENEATH.
int openat2(int dirfd, const char* path, std::uint64_t flags, mode_t mode, std::uint64_t resolve);
// The component walk alone: each folder on the way opened with O_NOFOLLOW from the one
// before, so a link anywhere fails with ELOOP; under RESOLVE_BENEATH an absolute path or a
// ".." fails with EXDEV. Other RESOLVE_… flags, or RESOLVE_BENEATH without
// RESOLVE_NO_SYMLINKS, fail with ENOSYS: nothing is opened less strictly than asked.
int openat2ByComponents(int dirfd, const char* path, std::uint64_t flags, mode_t mode, std::uint64_t resolve);

}  // namespace quorrin
