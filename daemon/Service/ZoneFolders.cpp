// Which folder a zone is: resolved once, then known by device and inode (see the header).
#include "daemon/Service/ZoneFolders.hpp"

#include <sys/stat.h>

#include "daemon/Service/DaemonPaths.hpp"

namespace quorrin {

namespace {

// Whether a component of `path` is a link whose status changed after `since`.
bool linkSince(const std::string& path, double since) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        struct stat st {};
        if (!prefix.empty() && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            static_cast<double>(st.st_ctim.tv_sec) + static_cast<double>(st.st_ctim.tv_nsec) / 1e9 > since)
            return true;
        if (at == std::string::npos) return false;
    }
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> ZoneFolders::folder(const std::string& written, const std::string& home,
                                               std::optional<double> declaredAt) {
    const std::string expanded = DaemonPaths::expandTilde(written, home);
    if (!expanded.starts_with('/')) return std::nullopt;
    std::optional<Folder> away;
    std::string path;
    {
        std::lock_guard g(lock_);
        asked_.insert(expanded);
        if (auto it = folders_.find(expanded); it != folders_.end()) {
            // Where the folder stands now is looked at without following a link: only to say
            // so once; the zone stays under its path either way.
            struct stat st {};
            const bool there = ::lstat(it->second.path.c_str(), &st) == 0 && st.st_dev == it->second.device &&
                               st.st_ino == it->second.inode;
            if (there) {
                away_.erase(expanded);
            } else if (away_.insert(expanded).second) {
                away = it->second;
            }
            path = it->second.path;
        }
    }
    if (away && displaced_) displaced_(written, *away);
    if (!path.empty()) return path;

    // First seen: links resolved, as the user meant them when declaring the zone; a link
    // made since is not.
    if (declaredAt && linkSince(expanded, *declaredAt)) return withoutTrailingSlash(expanded);
    std::string resolved = DaemonPaths::resolvingSymlinks(expanded);
    if (!resolved.starts_with('/')) return std::nullopt;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) == 0) {
        std::lock_guard g(lock_);
        // Another thread may have seen it first: its answer stands.
        auto [it, _] = folders_.emplace(expanded, Folder{resolved, st.st_dev, st.st_ino});
        return it->second.path;
    }
    return resolved;
}

void ZoneFolders::forgetUnasked() {
    std::lock_guard g(lock_);
    std::erase_if(folders_, [&](const auto& entry) { return !asked_.contains(entry.first); });
    std::erase_if(away_, [&](const std::string& p) { return !asked_.contains(p); });
    asked_.clear();
}

std::optional<ZoneFolders::Folder> ZoneFolders::remembered(const std::string& written, const std::string& home) const {
    std::lock_guard g(lock_);
    auto it = folders_.find(DaemonPaths::expandTilde(written, home));
    if (it == folders_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorrin
