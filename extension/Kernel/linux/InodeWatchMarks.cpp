// The marks of the watch of the protected files in the permission source's open and pre-
// content groups (and its group of whole filesystems): placed by the walks, put back by
// handle, narrowed, and taken away while quiet.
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

void InodeWatch::hush() {
    std::lock_guard g(lock_);
    if (stopped_ || (hushed_ && !markedWhileHushed_.exchange(false))) return;
    hushed_ = true;
    markedWhileHushed_ = false;
    flushFileMarksLocked();
}

void InodeWatch::rouse() {
    if (!hushed_) return;
    {
        std::lock_guard g(lock_);
        // Once stopped, no mark may come back: nothing would answer what it holds.
        if (stopped_ || !hushed_) return;
        hushed_ = false;
        // Every open on the filesystems is judged until the known folders and files are
        // marked again in the open group (on the watch's thread, by handle: no walk).
        for (const auto& [fsid, mount] : mounts_) markWholeLocked(fsid, *mount);
        ++generation_;
        remarkOpens_ = true;
        if (content_ >= 0) {
            // A descriptor of a protected file opened while quiet reads nothing for what
            // starts now: the known files' reads wait again before this returns.
            std::set<dev_t> refused;
            std::size_t marked = 0;
            for (const auto& [id, key] : files_.entries()) {
                if (marked >= markLimit) break;
                if (refused.contains(id.device)) continue;
                auto mount = mounts_.find(fsidOfKey(key));
                if (mount == mounts_.end()) continue;
                struct stat st {};
                Fd fd = openKnown(mount->second.get(), key, id.device, id.inode, st);
                if (!fd || !S_ISREG(st.st_mode)) continue;
                if (markEntry(content_, 0, preAccess, fd.get(), nullptr) == 0)
                    ++marked;
                else if (errno == EOPNOTSUPP || errno == EINVAL)
                    refused.insert(id.device);
            }
        }
    }
    wakeUp();
}

// (lock_ held) The open and pre-content groups' marks on single files and folders go.
void InodeWatch::flushFileMarksLocked() {
    if (opens_ >= 0) ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    if (content_ >= 0) ::fanotify_mark(content_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
}

// After a walk made while quiet (the folders changed, say): what it marked goes at once,
// unless the quiet has ended meanwhile (rouse holds lock_ throughout).
void InodeWatch::rehush() {
    std::lock_guard g(lock_);
    if (!stopped_ && hushed_ && markedWhileHushed_.exchange(false)) flushFileMarksLocked();
}

// After the marks were flushed: the known files and folders no walk reaches (moved out of
// the protected folders) are marked again, through their handles; with `opensOnly`, in the
// open group alone.
void InodeWatch::markOutside(bool opensOnly) {
    for (const auto& [id, key] : files_.entries()) {
        if (abandoned()) return;
        if (openMarked_.contains({id.device, id.inode})) continue;
        struct stat st {};
        Fd fd = openKnown(mountOf(fsidOfKey(key)).get(), key, id.device, id.inode, st);
        if (!fd) continue;
        guardOpens(fd.get(), nullptr, st, fsidOfKey(key));
        if (!opensOnly) guardContent(fd.get(), nullptr, st, key);
    }
}

// Out of the quiet, with the whole filesystems marked meanwhile: every known folder and
// file is marked again in the open group, by handle (the files' pre-content marks are back
// already), and the whole marks narrowed. No walk: what is known stays as it is.
void InodeWatch::remarkOpens() {
    if (opens_ < 0) return;
    std::vector<std::uint64_t> marked;
    {
        std::lock_guard g(lock_);
        for (const auto& [fsid, _] : mounts_) marked.push_back(fsid);
    }
    ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    openMarked_.clear();
    markOutside(true);
    narrowOpens(marked);
    rehush();
}

// A known folder (its opens and its entries') or regular file (its opens, by whatever
// path), marked in the open group. Other files are reached through their folder's mark.
void InodeWatch::guardOpens(int at, const char* name, const struct stat& st, std::uint64_t fsid) {
    if (opens_ < 0) return;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return;
    // Marked again on every walk, as in the pre-content group; the set only counts them.
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (!openMarked_.contains(id) && openMarked_.size() >= openMarkLimit)
        return partial(fsid, "au-delà de " + std::to_string(openMarkLimit) + " marques");
    if (markEntry(opens_, folder ? FAN_MARK_ONLYDIR : 0, folder ? openMask | FAN_EVENT_ON_CHILD : openMask, at,
                  name) != 0)
        return partial(fsid, std::strerror(errno));
    openMarked_.insert(id);
    if (hushed_) markedWhileHushed_ = true;
}

void InodeWatch::wholeHeldElsewhere(bool held) {
    std::lock_guard g(lock_);
    heldElsewhere_ = held;
    if (held) return;
    // What is still wanted whole is marked now.
    for (const auto fsid : std::exchange(unplaced_, {})) {
        whole_.erase(fsid);
        if (auto it = mounts_.find(fsid); it != mounts_.end()) markWholeLocked(fsid, *it->second);
    }
    wholeAny_ = !whole_.empty();
}

// (lock_ held) How a filesystem is marked whole: by the mount this program reaches it through
// where it is a container's made of a folder of the host's (the host's own opens are none of
// this program's to hold), else the filesystem itself.
unsigned InodeWatch::wholeMarkLocked(std::uint64_t fsid) const {
    return byMount_.contains(fsid) ? FAN_MARK_MOUNT : FAN_MARK_FILESYSTEM;
}

// (lock_ held) Every open on the filesystem of `mount` waits for the open group.
bool InodeWatch::markWholeLocked(std::uint64_t fsid, const Fd& mount) {
    if (wholeGroup_ < 0) return true;
    // Said before the mark is there: an open both groups hear is known as such by the
    // time the first one reads it.
    wholeAny_ = true;
    if (heldElsewhere_) {
        // Noted as marked (narrowed by the walk as ever), placed only if it is still wanted
        // once those groups go.
        unplaced_.insert(fsid);
        whole_.insert(fsid);
        return true;
    }
    if (::fanotify_mark(wholeGroup_, FAN_MARK_ADD | wholeMarkLocked(fsid), openMask, mount.get(), nullptr) != 0) {
        wholeAny_ = !whole_.empty();
        return false;
    }
    whole_.insert(fsid);
    return true;
}

// Something of a filesystem's selected folders could not be marked in the open group: the
// whole filesystem stays marked (at once, outside a walk) until a walk marks it all.
void InodeWatch::partial(std::uint64_t fsid, const std::string& why) {
    if (wholeGroup_ < 0 || !partial_.insert(fsid).second) return;
    if (partialLogged_.insert(fsid).second)
        core_->log(LogLevel::error, logEvent("filesystem-judged-whole"), "ouvertures jugées sur tout un système de fichiers : une marque des dossiers "
                                    "protégés manque (" + why + ")");
    std::lock_guard g(lock_);
    if (auto it = mounts_.find(fsid); it != mounts_.end()) markWholeLocked(fsid, *it->second);
}

// After a walk: a filesystem whose selected folders are all marked needs its whole mark no
// longer, unless the folders or the filesystems changed meanwhile (walked again then).
void InodeWatch::narrowOpens(const std::vector<std::uint64_t>& walked) {
    if (opens_ < 0 || wholeGroup_ < 0) return;
    std::lock_guard g(lock_);
    if (generation_ != walkGeneration_) return;
    for (const auto fsid : walked) {
        if (partial_.contains(fsid) || !whole_.contains(fsid)) continue;
        if (unplaced_.erase(fsid)) {
            whole_.erase(fsid);
            continue;
        }
        auto it = mounts_.find(fsid);
        if (it == mounts_.end()) continue;
        if (::fanotify_mark(wholeGroup_, FAN_MARK_REMOVE | wholeMarkLocked(fsid), openMask, it->second->get(),
                            nullptr) == 0)
            whole_.erase(fsid);
    }
    wholeAny_ = !whole_.empty();
}

// A known regular file, marked in the pre-content group: its reads, writes and
// truncations wait for the permission source. Some filesystems take no such mark (tmpfs):
// their files are judged at their opens only, which the log says once.
void InodeWatch::guardContent(int at, const char* name, const struct stat& st, const std::string& key) {
    if (content_ < 0 || !S_ISREG(st.st_mode)) return;
    // These marks pin their files in memory too.
    // Marked again on every walk (an inode number may have gone to a new file since); the
    // set only counts them.
    if (!contentMarked_.contains({st.st_dev, st.st_ino}) && contentMarked_.size() >= markLimit) {
        if (!contentFullLogged_) {
            contentFullLogged_ = true;
            core_->log(LogLevel::error, LogFields{{"event", "content-mark-limit"}, {"limit", std::to_string(markLimit)}},
                       "fichiers protégés trop nombreux pour que tous soient gardés en lecture : "
                                        "au-delà de " + std::to_string(markLimit) +
                                            ", les suivants ne sont jugés qu'à l'ouverture");
        }
        return;
    }
    if (markEntry(content_, 0, preAccess, at, name) == 0) {
        contentMarked_.insert_or_assign({st.st_dev, st.st_ino}, key);
        if (hushed_) markedWhileHushed_ = true;
        return;
    }
    const int error = errno;
    if (contentRefused_.insert(st.st_dev).second)
        core_->log(LogLevel::error,
                   LogFields{{"event", "content-unguarded"},
                             {"device", std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))}},
                   "lectures par descripteur et troncatures des fichiers protégés non jugées sur "
                                    "ce système de fichiers (" + std::to_string(major(st.st_dev)) + ":" +
                                        std::to_string(minor(st.st_dev)) + ") : " + std::strerror(error));
}

// After a walk, the pre-content marks of before it: a file still known keeps its mark
// (moved out of the folders, say, where no walk reaches it); another loses it, found by
// its handle (a removed file's marks went with it). With no folder selected, all go.
void InodeWatch::unguardContent(std::map<std::pair<dev_t, ino_t>, std::string> before) {
    if (content_ < 0) return;
    if (folders_.empty()) {
        ::fanotify_mark(content_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        contentMarked_.clear();
        return;
    }
    for (auto& [id, key] : before) {
        if (contentMarked_.contains(id)) continue;
        if (files_.byKey(key)) {
            contentMarked_.emplace(id, std::move(key));
            continue;
        }
        struct stat st {};
        Fd fd = openKnown(mountOf(fsidOfKey(key)).get(), key, id.first, id.second, st);
        if (fd) markEntry(content_, FAN_MARK_REMOVE, preAccess, fd.get(), nullptr);
    }
}

}  // namespace quorrin::es::kernel
