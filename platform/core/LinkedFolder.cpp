/*
 * Resolves an absolute path to one without links, one component at a time. resolve() checks the
 * text and starts the link count; walk() extends the real path found so far and calls itself on a
 * link's target with the same count; refusedTarget() then judges where a user's link ended. A
 * refusal at any depth comes back as the unexpected value, and nothing on disk is changed.
 */
#include "platform/core/LinkedFolder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/core/Paths.hpp"

namespace quorrin::LinkedFolder {

namespace {

constexpr int kMaxLinks = 40;

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

gid_t primaryGroup(uid_t user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_gid;
    // No group found: -1 matches no ordinary folder's group, so a group-writable folder then
    // counts as writable by others.
    return static_cast<gid_t>(-1);
}

// Where a link of the user's leads: an existing folder of the user's that nobody else can
// move or replace (see the header).
std::string refusedTarget(const std::string& real, uid_t user) {
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0) return fmt::format("le lien mène à {}, absent ({})", real, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fmt::format("le lien mène à {}, qui n'est pas un dossier", real);
    if (st.st_uid != user) return fmt::format("le lien mène à {}, dossier de l'utilisateur {}", real, st.st_uid);
    const gid_t ownGroup = primaryGroup(user);
    // parentOf("/") is "/", so the climb ends there, after "/" itself has been checked.
    for (std::string above = parentOf(real);; above = parentOf(above)) {
        struct stat a{};
        if (::lstat(above.c_str(), &a) != 0) return fmt::format("{} illisible ({})", above, std::strerror(errno));
        if (a.st_uid != 0 && a.st_uid != user)
            return fmt::format("le lien mène sous {}, dossier de l'utilisateur {}", above, a.st_uid);
        // A folder of mode 0775 passes when its group is the user's primary one and fails for
        // another group; 1777 passes through its sticky bit.
        const bool othersWrite = (a.st_mode & S_IWOTH) || ((a.st_mode & S_IWGRP) && a.st_gid != ownGroup);
        if (othersWrite && !(a.st_mode & S_ISVTX))
            return fmt::format("le lien mène sous {}, que d'autres peuvent modifier", above);
        if (above == "/") break;
    }
    return {};
}

std::expected<std::string, std::string> walk(const std::string& path, uid_t user, int& links) {
    const auto names = Paths::components(path);
    std::string done = "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == ".") continue;
        // done holds no links at this point, so cutting its last name gives the real parent: after
        // a link to /b/c, ".." leads to /b, as it does for the kernel.
        if (name == "..") {
            done = parentOf(done);
            continue;
        }
        const std::string candidate = join(done, name);
        struct stat st{};
        if (::lstat(candidate.c_str(), &st) != 0) {
            if (errno != ENOENT) return std::unexpected(fmt::format("{} illisible ({})", candidate, std::strerror(errno)));
            // Not made yet: the rest as it is written.
            std::string rest = candidate;
            for (std::size_t j = i + 1; j < names.size(); ++j) rest = join(rest, names[j]);
            return rest;
        }
        if (!S_ISLNK(st.st_mode)) {
            // A file is accepted as the last component; for one reached through the user's own
            // link, refusedTarget() still turns it down.
            if (!S_ISDIR(st.st_mode) && i + 1 < names.size())
                return std::unexpected(fmt::format("{} n'est pas un dossier", candidate));
            done = candidate;
            continue;
        }
        // The count is shared by the whole recursion, so a link that leads back to itself stops at
        // the 41st link instead of recursing without end.
        if (++links > kMaxLinks) return std::unexpected(fmt::format("trop de liens sur le chemin {}", path));
        if (st.st_uid != 0 && st.st_uid != user)
            return std::unexpected(fmt::format("lien {} de l'utilisateur {}", candidate, st.st_uid));
        // readlink() cuts a long target without an error. The spare byte shows it: a 10-byte
        // target has room for 11, and a full buffer means the link has grown since lstat().
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return std::unexpected(fmt::format("lien {} illisible", candidate));
        target.resize(static_cast<std::size_t>(n));
        // A relative target starts from the folder holding the link. The target is walked from "/"
        // again, so links inside it are judged too.
        auto real = walk(target[0] == '/' ? target : join(done, target), user, links);
        if (!real) return real;
        // walk() can return a path that does not exist yet; for a user's link the stat() in
        // refusedTarget() rejects it, while root's links skip this test.
        if (st.st_uid == user)
            if (auto why = refusedTarget(*real, user); !why.empty())
                return std::unexpected(fmt::format("lien {} : {}", candidate, why));
        done = *real;
    }
    return done;
}

}  // namespace

std::expected<std::string, std::string> resolve(const std::string& path, uid_t user) {
    // A NUL would end the path early in the system calls, so the path checked would not be the one
    // given.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::unexpected(std::string("chemin non absolu"));
    int links = 0;
    return walk(path, user, links);
}

}  // namespace quorrin::LinkedFolder
