#include "platform/core/AsUser.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quorrin {

AsUser::AsUser(uid_t uid, gid_t gid) {
    if (::geteuid() != 0 || uid == 0) return;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        groups_.resize(static_cast<std::size_t>(count));
        if (::getgroups(count, groups_.data()) != count) groups_.clear();
    }
    if (::syscall(SYS_setgroups, 1, &gid) != 0) {
        ok_ = false;
        return;
    }
    changedGroups_ = true;
    previousGid_ = static_cast<gid_t>(::setfsgid(gid));
    previousUid_ = static_cast<uid_t>(::setfsuid(uid));
    changed_ = true;
    ok_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
          static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

AsUser::~AsUser() {
    if (changed_) {
        ::setfsuid(previousUid_);
        ::setfsgid(previousGid_);
    }
    if (changedGroups_) ::syscall(SYS_setgroups, groups_.size(), groups_.data());
}

int openat2(int dirfd, const char* path, std::uint64_t flags, mode_t mode, std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = resolve;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace quorrin
