// What each event of the watch's group changes in the set of protected files, and what it
// reports.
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

// A folder made or moved in above the selected ones, or as one of them: walked.
void InodeWatch::maybeSelected(const Record& folder, std::string_view name) {
    if (!above_.contains(keyOf(folder))) return;
    auto at = pathOf(folder);
    if (!at) return;
    const std::string made = joined(*at, name);
    const bool selected = std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) {
        return f == made || (f.starts_with(made) && f[made.size()] == '/');
    });
    if (selected) walkAll();
}

void InodeWatch::handle(const char* event, const fanotify_event_metadata& md) {
    const Parsed info = parse(event, md);
    if (!info.self.present()) return;
    const std::string self = keyOf(info.self);
    const pid_t pid = static_cast<pid_t>(md.pid);
    // This program's own changes (undoing others') are never reported.
    const bool ours = pid == ::getpid();
    if (md.mask & FAN_CREATE && info.directory.present()) {
        if (auto known = files_.byKey(self)) {
            if (!ours && isLink(*known, info))
                if (auto at = pathOf(info.directory)) reports_.reportLink(pid, info, *known, *at, info.directory.name);
            // A name in a protected folder again (given back from its kept link).
            if (auto into = files_.byKey(keyOf(info.directory)); into && into->folder) movedOut_.erase(self);
        } else if (auto folder = files_.byKey(keyOf(info.directory)); folder && folder->folder) {
            const std::string path = joined(folder->path, info.directory.name);
            // A protected file removed just before (or given a name elsewhere first), whose
            // name this one took (asked before this one is known there). One seen moved
            // out of the protected folders left its name by that move: only that move's
            // undo gives it back.
            auto lost = kept_->lostAt(path, &movedOut_);
            learn(info.self, path);
            if (!ours) reports_.reportMade(pid, info, path, (md.mask & FAN_ONDIR) != 0, lost);
        } else {
            maybeSelected(info.directory, info.directory.name);
        }
    }
    // Where the file was known before this move, if it was, and a known file it was
    // moved over (which has no protected name left, only its kept link and any name a
    // tool gave it elsewhere first).
    const auto before = md.mask & FAN_RENAME ? files_.byKey(self) : std::nullopt;
    std::optional<std::string> over;
    if (md.mask & FAN_RENAME && info.to.present())
        if (auto into = files_.byKey(keyOf(info.to)); into && into->folder)
            if (over = kept_->lostAt(joined(into->path, info.to.name), &movedOut_); over == self) over.reset();
    if (md.mask & FAN_RENAME && !ours) reports_.reportRename(pid, info, before, over);
    if (md.mask & FAN_RENAME && info.to.present()) {
        auto folder = files_.byKey(keyOf(info.to));
        if (folder && folder->folder) {
            // Moved within or into a protected folder: known under its new place.
            learn(info.self, joined(folder->path, info.to.name));
            movedOut_.erase(self);
        } else if (!files_.byKey(self)) {
            maybeSelected(info.to, info.to.name);
        }
    }
    if (md.mask & FAN_RENAME && before && !before->folder && !(info.to.present() && files_.byKey(keyOf(info.to)))) {
        // A known file moved out of the known folders keeps its protected path; where it
        // went is not always named (nor followed), so its link count is looked at every
        // second from now on.
        movedOut_.insert(self);
        checkSoon(self);
    }
    if (md.mask & FAN_DELETE) {
        auto mount = mountOf(info.self.fsid);
        auto known = files_.byKey(self);
        if (!ours && info.directory.present()) {
            // Every removal there is judged, whether the watch knew the file or not yet (made
            // and removed before its creation was read, or below a folder not walked yet): by
            // the name removed in a protected folder (the file's own path may be one it had
            // before a rename read too late to follow it), else by the protected path of a
            // known file removed elsewhere.
            std::optional<std::string> path;
            if (auto in = files_.byKey(keyOf(info.directory)); in && in->folder) {
                path = joined(in->path, info.directory.name);
            } else if (known) {
                path = known->path;
            }
            if (path) reports_.reportRemoved(pid, info, known, *path);
        }
        if (!mount || !known) return;
        // Its kept link looked at once what came with the removal is read.
        if (!known->folder) checkSoon(self);
        // Still there under another name (a hard link), or still open: kept.
        Fd fd(openHandle(mount->get(), info.self, O_PATH | O_CLOEXEC));
        if (!fd && errno != EMFILE && errno != ENFILE && errno != ENOMEM) forgetGone(self);
    }
}

// A kept file that may have lost a name: looked at once what came with that is read.
void InodeWatch::checkSoon(const std::string& key) {
    if (toCheck_.empty()) checkAt_ = std::chrono::steady_clock::now() + checkDelay;
    toCheck_.insert(key);
}

// A known file given a name: a new one (a hard link), not its own creation read after
// the walk had found it.
bool InodeWatch::isLink(const ProtectedFiles::Known& known, const Parsed& info) const {
    if (known.folder) return false;
    if (auto folder = files_.byKey(keyOf(info.directory));
        folder && joined(folder->path, info.directory.name) == known.path)
        return false;
    auto mount = mountOf(info.self.fsid);
    Fd fd(mount ? openHandle(mount->get(), info.self, O_PATH | O_CLOEXEC) : -1);
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 1;
}

}  // namespace quorrin::es::kernel
