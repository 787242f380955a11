// Keeps the set of protected files current: a walk of each selected folder when it is
// selected (or appears), then the events of a fanotify notification group of its own with a
// mark on each known folder and file (never a whole filesystem: every file made anywhere on
// it would then cost an event):
// - a file or folder made in, or moved into, a known folder is known from then on, under
//   the protected path of that folder (a moved-in folder is walked);
// - a known file moved anywhere else stays known under its protected path: a file or
//   folder taken out of a protected folder stays protected, and so do the files below a
//   renamed protected folder;
// - a new name for a known file (a hard link) made in a known folder or in a folder above
//   the selected ones is reported as a link event with the process that made it;
// - a known file whose last name is removed is forgotten once its handle no longer opens;
// - a selected folder made (or moved in) after it was selected is walked then;
// - lost events: every selected folder is walked again (what is known stays);
// - a known file or folder renamed or moved (or another file moved into a known folder),
//   a file or folder made in a known folder, and a known file's name removed, by any
//   process but this one, is delivered as an authorisation (authRename, authCreate,
//   authUnlink) after the fact, undone when refused; each known regular file has a link
//   kept (KeptLinks.hpp), to be given its name back; a kept link that has become the file's
//   only name, with no undo waiting for it, goes a moment after the removal (once the
//   events that came with it are read). Where a known file moved out of the known folders
//   went is not always named, and the file itself is never marked: its link count is
//   looked at every second instead, so that its removal there frees it too;
// - the group's queue has no limit; should the kernel still report lost events, every
//   selected folder is walked again, and the links that waiting undos hold stay.
// Each known file (not folder) is also marked in the permission source's pre-content group,
// when there is one: its reads, writes and truncations are judged like its opens.
// The permission source's open group is marked here too, so that the opens of other files
// never leave the kernel: each known folder (its own opens and its entries', with
// FAN_EVENT_ON_CHILD) and each known regular file (wherever it is reached from: a hard link,
// a move out, another mount). Until a walk has marked all of a filesystem's selected folders,
// and whenever a mark cannot be placed (past the limit of marks, a filesystem that takes
// none), the source's group of whole filesystems holds a mark on that filesystem: every open
// there is then judged, as before the walk. The selected folders change: the whole
// filesystem is marked again first, the inode marks flushed, and the walk marks what is
// selected now. The two kinds of marks are in groups of their own because the kernel lets
// an open through a group unheard while a mark of that group on it is being removed: each
// kind is removed only while the other holds.
// While the permission source is quiet (no AI tool runs), the open and pre-content groups'
// inode marks are taken away: the kernel lets every access through anyway, and a marked
// file's opens and reads would still walk its marks. Before the quiet ends, the known files'
// pre-content marks are placed again and the whole filesystems marked in the open group; the
// known folders and files are then marked again in the open group by handle, and the whole
// marks narrowed. No walk there: a tool's first act may be a removal, and a walk's end looks
// at the kept links.
// The events come after the fact and are read on this source's own thread; nothing here
// holds an open. The open path asks only the set (one lookup, and a handle check).
//
// Its parts: see InodeWatch.hpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "extension/Kernel/linux/InodeWatch.hpp"
#include "extension/Kernel/linux/QuietGate.hpp"

namespace quorrin::es::kernel {

// The whole filesystem is marked in the open group at once; its walk narrows that to the
// selected folders.
bool InodeWatch::mark(const Filesystem& fs) {
    Fd root(::open(fs.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!root) return false;
    {
        std::lock_guard g(lock_);
        auto mount = std::make_shared<Fd>(std::move(root));
        if (markedByMountHere(fs.device))
            byMount_.insert(fs.fsid);
        else
            byMount_.erase(fs.fsid);
        if (!markWholeLocked(fs.fsid, *mount)) return false;
        mounts_[fs.fsid] = std::move(mount);
        ++generation_;
    }
    wakeUp();  // folders selected before their filesystem was marked are walked now
    return true;
}

void InodeWatch::unmark(const Filesystem& fs) {
    {
        std::lock_guard g(lock_);
        if (auto it = mounts_.find(fs.fsid); it != mounts_.end()) {
            if (wholeGroup_ >= 0 && whole_.erase(fs.fsid) && !unplaced_.erase(fs.fsid)) {
                ::fanotify_mark(wholeGroup_, FAN_MARK_REMOVE | wholeMarkLocked(fs.fsid), openMask,
                                it->second->get(), nullptr);
                wholeAny_ = !whole_.empty();
            }
            // Kept until a walk has taken its folders' marks away through it.
            leaving_[fs.fsid] = std::move(it->second);
            mounts_.erase(it);
        }
        rewalk_ = true;
    }
    wakeUp();
}

void InodeWatch::follow(const std::vector<std::string>& folders) {
    {
        std::lock_guard g(lock_);
        if (folders != wanted_) {
            // Until the walk has marked the folders selected now, every open on their
            // filesystems is judged.
            for (const auto& [fsid, mount] : mounts_) markWholeLocked(fsid, *mount);
            ++generation_;
        }
        wanted_ = folders;
        rewalk_ = true;
    }
    wakeUp();
}

std::optional<std::string> InodeWatch::protectedPathOf(int fd, const struct stat& st) {
    auto known = files_.find({st.st_dev, st.st_ino});
    if (!known) return std::nullopt;
    // The same inode number may since have been given to another file: its handle tells.
    auto handle = handleAt(fd, "");
    if (!handle || *handle != handlePart(known->key)) return std::nullopt;
    return std::move(known->path);
}

std::optional<std::optional<InodeWatch::Known>> InodeWatch::protectedPathByHandle(int fd) {
    std::uint64_t mount = 0;
    auto handle = handleOf(fd, mount);
    if (!handle) return std::nullopt;
    std::uint64_t fsid = 0;
    {
        std::lock_guard g(fsidsLock_);
        if (auto it = fsids_.find(mount); it != fsids_.end()) fsid = it->second;
    }
    if (fsid == 0) {
        auto id = fsidOf(fd);
        if (!id) return std::nullopt;
        fsid = *id;
        std::lock_guard g(fsidsLock_);
        if (fsids_.size() >= 1024) fsids_.clear();
        fsids_.emplace(mount, fsid);
    }
    // The key (fsid, then the handle) on the stack: this runs for every open judged.
    std::array<char, sizeof fsid + sizeof(int) + MAX_HANDLE_SZ> key;
    if (handle->size() > key.size() - sizeof fsid) return std::optional<Known>();
    std::memcpy(key.data(), &fsid, sizeof fsid);
    std::memcpy(key.data() + sizeof fsid, handle->data(), handle->size());
    auto known = files_.pathByKey(std::string_view(key.data(), sizeof fsid + handle->size()));
    if (!known) return std::optional<Known>();
    return std::optional<Known>(Known{std::move(known->first), known->second});
}

void InodeWatch::stop() {
    // Groups kept for the next start hold the protected files by their own marks only: a
    // walk or a putting back of the open marks under way on the reading thread is finished
    // there, not abandoned half done (its end would narrow the whole marks all the same);
    // one still to come is done here.
    if (keepMarks_) finishing_ = true;
    if (stopped_.exchange(true)) return;
    wakeUp();
    if (reader_.joinable()) reader_.join();
    if (keepMarks_) doAsked();
    reports_.stop();
    group_.reset();
    if (opens_ >= 0 && !keepMarks_) ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    // Nothing is undone once stopped: no link stays.
    kept_->onToLook({});
    reports_.undos().clear();
    kept_->clear();
}

void InodeWatch::wakeUp() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_.get(), &one, sizeof one);
}

std::shared_ptr<Fd> InodeWatch::mountOf(std::uint64_t fsid) const {
    std::lock_guard g(lock_);
    auto it = mounts_.find(fsid);
    return it == mounts_.end() ? nullptr : it->second;
}

// The walk or the putting back of the open marks asked for since last looked at (the
// folders changed, events lost, the end of a quiet), with the folders wanted now.
void InodeWatch::doAsked() {
    bool walk = false, remark = false;
    {
        std::lock_guard g(lock_);
        walk = std::exchange(rewalk_, false);
        remark = std::exchange(remarkOpens_, false);
        folders_ = wanted_;
        walkGeneration_ = generation_;
    }
    if (walk || !mountsWalked())
        walkAll(remark);
    else if (remark)
        remarkOpens();
}

void InodeWatch::run() {
    // What an earlier run left behind, before anything is kept.
    kept_->reconcile();
    pollfd fds[2] = {{group_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!stopped_) {
        if (::poll(fds, 2, pollTimeout()) < 0 && errno != EINTR) return;
        if (stopped_) return;
        if (fds[1].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto r = ::read(wake_.get(), &count, sizeof count);
            doAsked();
        }
        if (fds[0].revents & POLLIN) readEvents();
        for (const auto& key : kept_->takeToLook()) checkSoon(key);
        const auto now = std::chrono::steady_clock::now();
        reports_.undos().expire(now);
        if (reports_.undos().takenDue(now)) {
            // The creation that took a removed file's name is read first: its undo
            // gives the name back.
            while (readEvents()) {
            }
            reports_.undos().retryTaken(now);
        }
        if (!movedOut_.empty() && now >= movedOutAt_) {
            movedOutAt_ = now + std::chrono::seconds(1);
            for (auto it = movedOut_.begin(); it != movedOut_.end();) {
                if (!kept_->find(*it)) {
                    it = movedOut_.erase(it);
                    continue;
                }
                if (toCheck_.empty()) checkAt_ = now;
                toCheck_.insert(*it++);
            }
        }
        if (!toCheck_.empty() && now >= checkAt_) {
            // Whatever came meanwhile is read first (the queue is read to its end).
            while (readEvents()) {
            }
            checkKept();
        }
    }
}

// Until the next kept file to look at, or the next undo's deadline; no limit otherwise.
int InodeWatch::pollTimeout() const {
    std::optional<std::chrono::steady_clock::time_point> next = reports_.undos().nextDeadline();
    if (!toCheck_.empty() && (!next || checkAt_ < *next)) next = checkAt_;
    if (!movedOut_.empty() && (!next || movedOutAt_ < *next)) next = movedOutAt_;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// One read of the group; false when nothing was there.
bool InodeWatch::readEvents() {
    alignas(fanotify_event_metadata) static thread_local std::array<char, 65536> buffer;
    ssize_t n = ::read(group_.get(), buffer.data(), buffer.size());
    if (n <= 0) return false;
    bool lost = false;
    forEachEvent(buffer.data(), static_cast<std::size_t>(n), [&](const char* at, const fanotify_event_metadata& md) {
        if (md.mask & FAN_Q_OVERFLOW) {
            lost = true;
        } else {
            handle(at, md);
        }
    });
    if (lost) {
        // Undos that were waiting keep their links through the walk: it sweeps none that
        // is held.
        core_->log(LogLevel::error, logEvent("protected-events-lost"),
                   "file d'événements des fichiers protégés pleine : les dossiers protégés sont relus");
        walkAll();
    }
    return true;
}

// The kept files that lost a name: a link that is now the file's only name, with no
// undo waiting for it, goes, and the file with it (at the second look that finds it so).
void InodeWatch::checkKept() {
    auto keys = std::move(toCheck_);
    toCheck_.clear();
    for (const auto& key : keys) {
        const auto look = kept_->check(key);
        if (look == KeptLinks::Look::again) checkSoon(key);
        if (look != KeptLinks::Look::dropped) continue;
        auto known = files_.byKey(key);
        if (!known) continue;
        auto mount = mountOf(fsidOfKey(key));
        Fd fd(mount ? openKey(mount->get(), key) : Fd());
        if (!fd && errno != EMFILE && errno != ENFILE && errno != ENOMEM) forgetGone(key);
    }
}

// A file gone for good: forgotten, and no longer counted among the marked (its marks went
// with it), so that files made and removed in the folders never fill the mark count.
void InodeWatch::forgetGone(const std::string& key) {
    if (auto id = files_.forget(key)) {
        openMarked_.erase({id->device, id->inode});
        contentMarked_.erase({id->device, id->inode});
    }
}

void InodeWatch::undoLeftByEarlierInstance(const std::vector<HeldLedger::Entry>& earlier) {
    if (earlier.empty()) return;
    const auto notes = PendingUndos::undoLeftByEarlierInstance(
        earlier, kept_,
        [this](LogLevel level, const LogFields& fields, std::string_view format, const std::vector<LogArg>& args) {
            core_->log(level, fields, format, args);
        });
    for (const auto& left : notes) {
        core_->counted(Answer::of(AnswerReason::earlierInstance));
        core_->leftByEarlierInstance(left.note, left.notUndone);
    }
}

std::unique_ptr<ProtectedFilesWatch> makeProtectedFilesWatch(const std::shared_ptr<ChannelCore>& core,
                                                             std::string& error, int contentGroup, int openGroup,
                                                             int wholeGroup, const std::vector<HeldLedger::Entry>& earlier) {
    Fd group, wake;
    // No limit to its queue: a lost event is a lost undo.
    if (!openNotificationGroup({FAN_REPORT_DFID_NAME_TARGET | FAN_UNLIMITED_MARKS | FAN_UNLIMITED_QUEUE,
                                FAN_REPORT_DFID_NAME_TARGET | FAN_UNLIMITED_QUEUE, FAN_REPORT_DFID_NAME_TARGET},
                               group,
                               wake, error))
        return nullptr;
    return std::make_unique<InodeWatch>(core, std::move(group), std::move(wake), contentGroup, openGroup, wholeGroup,
                                        earlier);
}

}  // namespace quorrin::es::kernel
