// The walks of the watch of the protected files: each selected folder, what lies below it, and
// the folders above it, known by inode and their folders marked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "extension/Kernel/linux/InodeWatch.hpp"

namespace quorrin::es::kernel {

// Whether every marked filesystem was there at the last walk.
bool InodeWatch::mountsWalked() const {
    std::lock_guard g(lock_);
    return mounts_.size() == walkedMounts_;
}

// The selected folders: what is no longer under one is forgotten, each is walked, and
// the folders above them are noted (one made or moved in there may be a selected one).
// `remark`: out of the quiet, every open mark is placed again.
void InodeWatch::walkAll(bool remark) {
    toCheck_.clear();  // the sweep below looks at every link
    std::size_t mounts = 0;
    std::vector<std::uint64_t> walking;
    std::map<std::uint64_t, std::shared_ptr<Fd>> leaving;  // unmarked before this walk
    {
        std::lock_guard g(lock_);
        leaving = leaving_;
        walkedMounts_ = mounts = mounts_.size();
        for (const auto& [fsid, mount] : mounts_) {
            walking.push_back(fsid);
            // Marked whole already when the folders changed; a walk after lost events
            // keeps the inode marks and needs none.
            if (folders_ != openFolders_ || remark) markWholeLocked(fsid, *mount);
        }
    }
    const bool flushed = opens_ >= 0 && (folders_ != openFolders_ || remark);
    if (flushed) {
        ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        openMarked_.clear();
        openFolders_ = folders_;
    }
    partial_.clear();
    files_.keepOnly([&](std::string_view path) { return underSelected(path); });
    // The folders' marks stay through the walk (a change made meanwhile is read as any
    // other); it marks again what it finds, and those it no longer finds go afterwards.
    auto followedBefore = std::exchange(followed_, {});
    marks_ = 0;
    // The reads of protected files stay held through a walk, even when the selected
    // folders change: no mark goes before the walk has marked again what stays protected
    // (while its mark is being removed, a file's reads pass that group unheard); marking a
    // file again is harmless. The files no longer protected lose theirs afterwards.
    auto contentBefore = std::move(contentMarked_);
    contentMarked_.clear();  // counted again by this walk
    above_.clear();
    // A folder no longer selected is no longer known by identity.
    std::erase_if(selectedAt_, [&](const auto& entry) {
        return std::find(folders_.begin(), folders_.end(), entry.first) == folders_.end();
    });
    for (const auto& folder : folders_) {
        walkSelected(folder);
        for (std::string p = parentOf(folder);; p = parentOf(p)) {
            Fd fd(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (fd) {
                if (auto fsid = fsidOf(fd.get()); fsid && mountOf(*fsid))
                    if (auto key = keyAt(fd.get(), "", *fsid); key && follow(fd.get(), nullptr, true, *key))
                        above_.insert(*key);
            }
            if (p == "/") break;
        }
    }
    if (flushed) markOutside();
    unfollow(followedBefore);
    {
        // Those unmarked meanwhile stay for the next walk.
        std::lock_guard g(lock_);
        for (const auto& [fsid, mount] : leaving)
            if (auto it = leaving_.find(fsid); it != leaving_.end() && it->second == mount) leaving_.erase(it);
    }
    unguardContent(std::move(contentBefore));
    narrowOpens(walking);
    rehush();
    sweepKeptLinks(mounts > 0);
}

// The end of a walk: the links of files no longer protected go, unless an undo holds them. A
// link that is its file's last name is looked at a moment later, as when the file loses a
// name, once what came meanwhile is read: its removal may be waiting to be read, and its undo
// to hold it. Nothing protected: no link stays.
void InodeWatch::sweepKeptLinks(bool anyMount) {
    if (folders_.empty()) {
        kept_->clear();
        movedOut_.clear();
        return;
    }
    std::vector<std::string> lastNames;
    kept_->sweep([&](const std::string& key) { return files_.byKey(key).has_value(); }, &lastNames);
    for (const auto& key : lastNames) checkSoon(key);
    if (anyMount)
        core_->log(LogLevel::notice, LogFields{{"event", "protected-files-walked"}, {"files", std::to_string(files_.size())}},
                   "fichiers protégés suivis par inode : " + std::to_string(files_.size()));
}

bool InodeWatch::underSelected(std::string_view path) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) { return path.starts_with(f); });
}

// A selected folder is the folder found at its path when it was first walked, known by
// its key from then on: moved or swapped away (a link or another folder put at its path),
// it is walked where it went, under its protected path, so that its files stay known and
// its marks stay; a link at the path is never followed. What stands at the path now, but
// a link, is walked too: a folder put there is protected as well.
void InodeWatch::walkSelected(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    std::optional<std::string> here;
    if (fd && ::fstat(fd.get(), &st) == 0 && !S_ISLNK(st.st_mode))
        if (auto fsid = fsidOf(fd.get()); fsid && mountOf(*fsid)) here = keyAt(fd.get(), "", *fsid);
    auto known = selectedAt_.find(folder);
    if (known != selectedAt_.end() && here != known->second) {
        auto mount = mountOf(fsidOfKey(known->second));
        Fd moved(mount ? openKey(mount->get(), known->second) : Fd());
        struct stat ms {};
        if (moved && ::fstat(moved.get(), &ms) == 0 && ms.st_nlink > 0) {
            walkFrom(moved.get(), folder);
            const auto now = pathOfDescriptor(moved.get());
            if (displacedLogged_.insert(known->second).second)
                core_->log(LogLevel::notice, logEvent("selected-folder-displaced"), "dossier protégé absent de son chemin (déplacé ou remplacé) : il reste "
                                             "protégé là où il est" + (now ? " (" + *now + ")" : std::string()));
        } else {
            // Removed: the path is the zone now, whatever is made there.
            displacedLogged_.erase(known->second);
            selectedAt_.erase(known);
            known = selectedAt_.end();
        }
    } else if (known != selectedAt_.end()) {
        displacedLogged_.erase(known->second);
    }
    if (known == selectedAt_.end() && here) selectedAt_.emplace(folder, *here);
    if (here) walkFrom(fd.get(), folder);
}

// Remembers the file of `fd` (O_PATH) under `path` and, for a folder, what lies below it
// on the same filesystem. Links are not followed.
void InodeWatch::walkFrom(int fd, const std::string& path) {
    struct stat top {};
    if (::fstat(fd, &top) != 0 || S_ISLNK(top.st_mode)) return;
    auto fsid = fsidOf(fd);
    if (!fsid || !mountOf(*fsid)) return;
    auto key = keyAt(fd, "", *fsid);
    if (!key || !remember(top, *key, path)) return partial(*fsid, "fichier non suivi par inode");
    kept_->keep(fd, "", top, *key, path);
    follow(fd, nullptr, S_ISDIR(top.st_mode), *key);
    guardOpens(fd, nullptr, top, *fsid);
    if (!S_ISDIR(top.st_mode)) {
        guardContent(fd, nullptr, top, *key);
        return;
    }
    std::vector<std::pair<Fd, std::string>> pending;
    pending.emplace_back(Fd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
    while (!pending.empty() && !abandoned()) {
        auto [folder, folderPath] = std::move(pending.back());
        pending.pop_back();
        if (!folder) continue;
        DIR* dir = ::fdopendir(folder.release());
        if (!dir) continue;
        const int dfd = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) ||
                st.st_dev != top.st_dev)
                continue;
            auto childKey = keyAt(dfd, entry->d_name, *fsid);
            std::string childPath = joined(folderPath, name);
            if (!childKey || !remember(st, *childKey, childPath)) {
                ::closedir(dir);
                return partial(*fsid, "fichier non suivi par inode");
            }
            kept_->keep(dfd, entry->d_name, st, *childKey, childPath);
            follow(dfd, entry->d_name, S_ISDIR(st.st_mode), *childKey);
            guardOpens(dfd, entry->d_name, st, *fsid);
            guardContent(dfd, entry->d_name, st, *childKey);
            if (S_ISDIR(st.st_mode))
                pending.emplace_back(Fd(::openat(dfd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                                     std::move(childPath));
        }
        ::closedir(dir);
    }
}

// Marks a folder (its entries' changes), within the limit; files are not marked.
bool InodeWatch::follow(int at, const char* name, bool folder, const std::string& key) {
    if (marks_ >= markLimit) {
        if (!marksFullLogged_) {
            marksFullLogged_ = true;
            core_->log(LogLevel::error, LogFields{{"event", "folder-mark-limit"}, {"limit", std::to_string(markLimit)}},
                       "dossiers protégés trop nombreux pour être tous suivis : au-delà de " +
                                            std::to_string(markLimit) + ", les suivants ne le sont plus");
        }
        return false;
    }
    if (!folder) return false;
    if (markEntry(group_.get(), FAN_MARK_ONLYDIR, folderMask, at, name) != 0) return false;
    ++marks_;
    followed_.insert(key);
    return true;
}

// After a walk: the folders followed before it and no longer (not protected any more, or
// past the limit) lose their marks, found by handle (a removed folder's went with it).
// Those of a filesystem no longer marked go through the descriptor kept of it until a walk
// that began after its unmarking has ended.
void InodeWatch::unfollow(const std::set<std::string>& before) {
    for (const auto& key : before) {
        if (followed_.contains(key)) continue;
        auto mount = mountOf(fsidOfKey(key));
        if (!mount) {
            std::lock_guard g(lock_);
            if (auto it = leaving_.find(fsidOfKey(key)); it != leaving_.end()) mount = it->second;
        }
        Fd fd(mount ? openKey(mount->get(), key) : Fd());
        if (fd) markEntry(group_.get(), FAN_MARK_REMOVE | FAN_MARK_ONLYDIR, folderMask, fd.get(), nullptr);
    }
}

bool InodeWatch::remember(const struct stat& st, const std::string& key, std::string path) {
    if (files_.remember({st.st_dev, st.st_ino}, key, std::move(path), S_ISDIR(st.st_mode))) return true;
    if (!fullLogged_) {
        fullLogged_ = true;
        core_->log(LogLevel::error, LogFields{{"event", "protected-files-limit"}, {"limit", std::to_string(files_.limit())}},
                   "dossiers protégés trop grands : au-delà de " + std::to_string(files_.limit()) +
                                        " fichiers, les suivants ne sont protégés que sous leur chemin");
    }
    return false;
}

// A file that an event names by its handle, opened (O_PATH) and remembered under `path`,
// with what is below it.
void InodeWatch::learn(const Record& self, const std::string& path) {
    auto mount = mountOf(self.fsid);
    if (!mount) return;
    Fd fd(openHandle(mount->get(), self, O_PATH | O_CLOEXEC));
    if (fd) walkFrom(fd.get(), path);
}

}  // namespace quorrin::es::kernel
