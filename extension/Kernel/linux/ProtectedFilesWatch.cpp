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
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"
#include "extension/Kernel/linux/ProtectedUndo.hpp"

namespace quorrin::es::kernel {
namespace {

// On each known folder (the mark stays with the folder wherever it moves) and on the folders
// above the selected ones: entries made, moved and removed. Files themselves are not marked:
// a mark on a file that an open is held on keeps that open waiting when this program is
// killed, until the group is released.
constexpr std::uint64_t folderMask = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_ONDIR | FAN_EVENT_ON_CHILD;
// Marks pin their inodes in memory: past this many, further folders are known by inode but
// not followed (a file made in an unfollowed folder is then judged by its path).
constexpr std::size_t markLimit = 65'536;
// The open group's marks: the known folders and files.
constexpr std::size_t openMarkLimit = 2 * markLimit;
// What an open of a marked object waits for: its own open (a folder's listing included) and,
// on a folder, the opens of its entries.
constexpr std::uint64_t openMask = FAN_OPEN_PERM | FAN_ONDIR;

std::optional<std::uint64_t> fsidOf(int fd) {
    struct statfs sfs {};
    if (::fstatfs(fd, &sfs) != 0) return std::nullopt;
    std::uint64_t id = 0;
    std::memcpy(&id, &sfs.f_fsid, sizeof id);
    return id;
}

// The key of the entry `name` of a folder (of the folder itself with an empty name).
std::optional<std::string> keyAt(int folder, const char* name, std::uint64_t fsid) {
    auto handle = handleAt(folder, name);
    if (!handle) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&fsid), sizeof fsid) + *handle;
}

// Adds `mask` to the mark of the entry `name` of the folder `at` (not following a link), or
// of `at` itself without a name. fanotify takes no O_PATH descriptor itself: the object is
// then named through /proc.
// FAN_MARK_REMOVE in `flags` takes it away instead.
int markEntry(int group, unsigned flags, std::uint64_t mask, int at, const char* name) {
    if (!(flags & FAN_MARK_REMOVE)) flags |= FAN_MARK_ADD;
    if (name) return ::fanotify_mark(group, FAN_MARK_DONT_FOLLOW | flags, mask, at, name);
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    return ::fanotify_mark(group, flags, mask, AT_FDCWD, self.c_str());
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// A known file, opened by its handle on the filesystem of `mount` (none if not marked), with
// its status in `st`; none when it is gone or its inode number went to another file since.
Fd openKnown(const Fd* mount, const std::string& key, dev_t device, ino_t inode, struct stat& st) {
    Fd fd(mount ? openKey(mount->get(), key) : Fd());
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != device || st.st_ino != inode) return Fd();
    return fd;
}

class Watch final : public ProtectedFilesWatch {
public:
    Watch(std::shared_ptr<ChannelCore> core, Fd group, Fd wake, int content, int opens, int whole)
        : core_(std::move(core)),
          group_(std::move(group)),
          wake_(std::move(wake)),
          content_(content),
          opens_(opens),
          wholeGroup_(whole) {
        reader_ = std::thread([this] { run(); });
    }
    ~Watch() override { stop(); }

    // How long a kept file that lost a name waits to be looked at: what came with the
    // removal is read first (the undo that may hold its link).
    static constexpr auto checkDelay = std::chrono::milliseconds(100);
    static constexpr std::uint64_t preAccess = 0x00100000;  // FAN_PRE_ACCESS

    // The whole filesystem is marked in the open group at once; its walk narrows that to the
    // selected folders.
    bool mark(const Filesystem& fs) override {
        Fd root(::open(fs.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!root) return false;
        {
            std::lock_guard g(lock_);
            auto mount = std::make_shared<Fd>(std::move(root));
            if (!markWholeLocked(fs.fsid, *mount)) return false;
            mounts_[fs.fsid] = std::move(mount);
            ++generation_;
        }
        wakeUp();  // folders selected before their filesystem was marked are walked now
        return true;
    }

    void unmark(const Filesystem& fs) override {
        {
            std::lock_guard g(lock_);
            if (auto it = mounts_.find(fs.fsid); it != mounts_.end()) {
                if (wholeGroup_ >= 0 && whole_.erase(fs.fsid)) {
                    ::fanotify_mark(wholeGroup_, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, openMask, it->second->get(),
                                    nullptr);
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

    void follow(const std::vector<std::string>& folders) override {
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

    std::optional<std::string> protectedPathOf(int fd, const struct stat& st) override {
        auto known = files_.find({st.st_dev, st.st_ino});
        if (!known) return std::nullopt;
        // The same inode number may since have been given to another file: its handle tells.
        auto handle = handleAt(fd, "");
        if (!handle || *handle != handlePart(known->key)) return std::nullopt;
        return std::move(known->path);
    }

    std::optional<std::optional<Known>> protectedPathByHandle(int fd) override {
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

    std::size_t known() const override { return files_.size(); }
    bool wholeMarked() const override { return wholeAny_.load(std::memory_order_relaxed); }

    bool answer(std::uint64_t id, Answer answer) override {
        const bool taken =
            undos_->settle(id, answer, [this](LogLevel level, std::string_view format, const std::vector<LogArg>& args) {
                core_->log(level, format, args);
            });
        if (taken) core_->counted(answer);
        return taken;
    }
    bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) override {
        return undos_->extend(id, until);
    }
    void retain(std::uint64_t id) override { undos_->retain(id); }
    void release(std::uint64_t id) override { undos_->release(id); }

    void hush() override {
        std::lock_guard g(lock_);
        if (stopped_ || (hushed_ && !markedWhileHushed_.exchange(false))) return;
        hushed_ = true;
        markedWhileHushed_ = false;
        flushFileMarksLocked();
    }

    void rouse() override {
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

    void keepMarksOnStop() override { keepMarks_ = true; }

    void stop() override {
        // Groups kept for the next start hold the protected files by their own marks only: a
        // walk or a putting back of the open marks under way on the reading thread is finished
        // there, not abandoned half done (its end would narrow the whole marks all the same);
        // one still to come is done here.
        if (keepMarks_) finishing_ = true;
        if (stopped_.exchange(true)) return;
        wakeUp();
        if (reader_.joinable()) reader_.join();
        if (keepMarks_) doAsked();
        late_.stop();
        group_.reset();
        if (opens_ >= 0 && !keepMarks_) ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        // Nothing is undone once stopped: no link stays.
        undos_->clear();
        kept_->clear();
    }

private:
    // (lock_ held) The open and pre-content groups' marks on single files and folders go.
    void flushFileMarksLocked() {
        if (opens_ >= 0) ::fanotify_mark(opens_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        if (content_ >= 0) ::fanotify_mark(content_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    }

    // After a walk made while quiet (the folders changed, say): what it marked goes at once,
    // unless the quiet has ended meanwhile (rouse holds lock_ throughout).
    void rehush() {
        std::lock_guard g(lock_);
        if (!stopped_ && hushed_ && markedWhileHushed_.exchange(false)) flushFileMarksLocked();
    }

    void wakeUp() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wake_.get(), &one, sizeof one);
    }

    std::shared_ptr<Fd> mountOf(std::uint64_t fsid) const {
        std::lock_guard g(lock_);
        auto it = mounts_.find(fsid);
        return it == mounts_.end() ? nullptr : it->second;
    }

    // The walk or the putting back of the open marks asked for since last looked at (the
    // folders changed, events lost, the end of a quiet), with the folders wanted now.
    void doAsked() {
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

    void run() {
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
            const auto now = std::chrono::steady_clock::now();
            undos_->expire(now);
            if (undos_->takenDue(now)) {
                // The creation that took a removed file's name is read first: its undo
                // gives the name back.
                while (readEvents()) {
                }
                undos_->retryTaken(now);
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
    int pollTimeout() const {
        std::optional<std::chrono::steady_clock::time_point> next = undos_->nextDeadline();
        if (!toCheck_.empty() && (!next || checkAt_ < *next)) next = checkAt_;
        if (!movedOut_.empty() && (!next || movedOutAt_ < *next)) next = movedOutAt_;
        if (!next) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }

    // One read of the group; false when nothing was there.
    bool readEvents() {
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
            core_->log(LogLevel::error, "file d'événements des fichiers protégés pleine : les dossiers protégés sont relus");
            walkAll();
        }
        return true;
    }

    // The kept files that lost a name: a link that is now the file's only name, with no
    // undo waiting for it, goes, and the file with it.
    void checkKept() {
        auto keys = std::move(toCheck_);
        toCheck_.clear();
        for (const auto& key : keys) {
            if (!kept_->check(key)) continue;
            auto known = files_.byKey(key);
            if (!known) continue;
            auto mount = mountOf(fsidOfKey(key));
            Fd fd(mount ? openKey(mount->get(), key) : Fd());
            if (!fd && errno != EMFILE && errno != ENFILE && errno != ENOMEM) forgetGone(key);
        }
    }

    // A file gone for good: forgotten, and no longer counted among the marked (its marks went
    // with it), so that files made and removed in the folders never fill the mark count.
    void forgetGone(const std::string& key) {
        if (auto id = files_.forget(key)) {
            openMarked_.erase({id->device, id->inode});
            contentMarked_.erase({id->device, id->inode});
        }
    }

    static std::uint64_t fsidOfKey(const std::string& key) {
        std::uint64_t id = 0;
        if (key.size() >= sizeof id) std::memcpy(&id, key.data(), sizeof id);
        return id;
    }

    // Whether every marked filesystem was there at the last walk.
    bool mountsWalked() const {
        std::lock_guard g(lock_);
        return mounts_.size() == walkedMounts_;
    }

    // The selected folders: what is no longer under one is forgotten, each is walked, and
    // the folders above them are noted (one made or moved in there may be a selected one).
    // `remark`: out of the quiet, every open mark is placed again.
    void walkAll(bool remark = false) {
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
        if (folders_.empty()) {
            // Nothing protected: no link stays.
            kept_->clear();
            movedOut_.clear();
            return;
        }
        // The links of files no longer protected go, unless an undo holds them. A link that is
        // its file's last name is looked at a moment later, as when the file loses a name, once
        // what came meanwhile is read: its removal may be waiting to be read, and its undo to
        // hold it.
        std::vector<std::string> lastNames;
        kept_->sweep([&](const std::string& key) { return files_.byKey(key).has_value(); }, &lastNames);
        for (const auto& key : lastNames) checkSoon(key);
        if (mounts > 0 && !folders_.empty())
            core_->log(LogLevel::notice, "fichiers protégés suivis par inode : " + std::to_string(files_.size()));
    }

    bool underSelected(std::string_view path) const {
        return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) { return path.starts_with(f); });
    }

    // A selected folder is the folder found at its path when it was first walked, known by
    // its key from then on: moved or swapped away (a link or another folder put at its path),
    // it is walked where it went, under its protected path, so that its files stay known and
    // its marks stay; a link at the path is never followed. What stands at the path now, but
    // a link, is walked too: a folder put there is protected as well.
    void walkSelected(const std::string& folder) {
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
                    core_->log(LogLevel::notice, "dossier protégé absent de son chemin (déplacé ou remplacé) : il reste "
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
    void walkFrom(int fd, const std::string& path) {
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
    bool follow(int at, const char* name, bool folder, const std::string& key) {
        if (marks_ >= markLimit) {
            if (!marksFullLogged_) {
                marksFullLogged_ = true;
                core_->log(LogLevel::error, "dossiers protégés trop nombreux pour être tous suivis : au-delà de " +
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
    void unfollow(const std::set<std::string>& before) {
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

    // After the marks were flushed: the known files and folders no walk reaches (moved out of
    // the protected folders) are marked again, through their handles; with `opensOnly`, in the
    // open group alone.
    void markOutside(bool opensOnly = false) {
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
    void remarkOpens() {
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
    void guardOpens(int at, const char* name, const struct stat& st, std::uint64_t fsid) {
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

    // (lock_ held) Every open on the filesystem of `mount` waits for the open group.
    bool markWholeLocked(std::uint64_t fsid, const Fd& mount) {
        if (wholeGroup_ < 0) return true;
        // Said before the mark is there: an open both groups hear is known as such by the
        // time the first one reads it.
        wholeAny_ = true;
        if (::fanotify_mark(wholeGroup_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, openMask, mount.get(), nullptr) != 0) {
            wholeAny_ = !whole_.empty();
            return false;
        }
        whole_.insert(fsid);
        return true;
    }

    // Something of a filesystem's selected folders could not be marked in the open group: the
    // whole filesystem stays marked (at once, outside a walk) until a walk marks it all.
    void partial(std::uint64_t fsid, const std::string& why) {
        if (wholeGroup_ < 0 || !partial_.insert(fsid).second) return;
        if (partialLogged_.insert(fsid).second)
            core_->log(LogLevel::error, "ouvertures jugées sur tout un système de fichiers : une marque des dossiers "
                                        "protégés manque (" + why + ")");
        std::lock_guard g(lock_);
        if (auto it = mounts_.find(fsid); it != mounts_.end()) markWholeLocked(fsid, *it->second);
    }

    // After a walk: a filesystem whose selected folders are all marked needs its whole mark no
    // longer, unless the folders or the filesystems changed meanwhile (walked again then).
    void narrowOpens(const std::vector<std::uint64_t>& walked) {
        if (opens_ < 0 || wholeGroup_ < 0) return;
        std::lock_guard g(lock_);
        if (generation_ != walkGeneration_) return;
        for (const auto fsid : walked) {
            if (partial_.contains(fsid) || !whole_.contains(fsid)) continue;
            auto it = mounts_.find(fsid);
            if (it == mounts_.end()) continue;
            if (::fanotify_mark(wholeGroup_, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, openMask, it->second->get(),
                                nullptr) == 0)
                whole_.erase(fsid);
        }
        wholeAny_ = !whole_.empty();
    }

    // A known regular file, marked in the pre-content group: its reads, writes and
    // truncations wait for the permission source. Some filesystems take no such mark (tmpfs):
    // their files are judged at their opens only, which the log says once.
    void guardContent(int at, const char* name, const struct stat& st, const std::string& key) {
        if (content_ < 0 || !S_ISREG(st.st_mode)) return;
        // These marks pin their files in memory too.
        // Marked again on every walk (an inode number may have gone to a new file since); the
        // set only counts them.
        if (!contentMarked_.contains({st.st_dev, st.st_ino}) && contentMarked_.size() >= markLimit) {
            if (!contentFullLogged_) {
                contentFullLogged_ = true;
                core_->log(LogLevel::error, "fichiers protégés trop nombreux pour que tous soient gardés en lecture : "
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
            core_->log(LogLevel::error, "lectures par descripteur et troncatures des fichiers protégés non jugées sur "
                                        "ce système de fichiers (" + std::to_string(major(st.st_dev)) + ":" +
                                            std::to_string(minor(st.st_dev)) + ") : " + std::strerror(error));
    }

    // After a walk, the pre-content marks of before it: a file still known keeps its mark
    // (moved out of the folders, say, where no walk reaches it); another loses it, found by
    // its handle (a removed file's marks went with it). With no folder selected, all go.
    void unguardContent(std::map<std::pair<dev_t, ino_t>, std::string> before) {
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

    bool remember(const struct stat& st, const std::string& key, std::string path) {
        if (files_.remember({st.st_dev, st.st_ino}, key, std::move(path), S_ISDIR(st.st_mode))) return true;
        if (!fullLogged_) {
            fullLogged_ = true;
            core_->log(LogLevel::error, "dossiers protégés trop grands : au-delà de " + std::to_string(files_.limit()) +
                                            " fichiers, les suivants ne sont protégés que sous leur chemin");
        }
        return false;
    }

    // A file that an event names by its handle, opened (O_PATH) and remembered under `path`,
    // with what is below it.
    void learn(const Record& self, const std::string& path) {
        auto mount = mountOf(self.fsid);
        if (!mount) return;
        Fd fd(openHandle(mount->get(), self, O_PATH | O_CLOEXEC));
        if (fd) walkFrom(fd.get(), path);
    }

    // The path a folder of an event has now.
    std::optional<std::string> pathOf(const Record& folder) const {
        auto mount = mountOf(folder.fsid);
        if (!mount) return std::nullopt;
        Fd fd(openHandle(mount->get(), folder, O_PATH | O_CLOEXEC));
        if (!fd) return std::nullopt;
        auto path = pathOfDescriptor(fd.get());
        if (!path || path->ends_with(" (deleted)")) return std::nullopt;
        return path;
    }

    // A folder made or moved in above the selected ones, or as one of them: walked.
    void maybeSelected(const Record& folder, std::string_view name) {
        if (!above_.contains(keyOf(folder))) return;
        auto at = pathOf(folder);
        if (!at) return;
        const std::string made = joined(*at, name);
        const bool selected = std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) {
            return f == made || (f.starts_with(made) && f[made.size()] == '/');
        });
        if (selected) walkAll();
    }

    void handle(const char* event, const fanotify_event_metadata& md) {
        const Parsed info = parse(event, md);
        if (!info.self.present()) return;
        const std::string self = keyOf(info.self);
        const pid_t pid = static_cast<pid_t>(md.pid);
        // This program's own changes (undoing others') are never reported.
        const bool ours = pid == ::getpid();
        if (md.mask & FAN_CREATE && info.directory.present()) {
            if (auto known = files_.byKey(self)) {
                if (!ours && isLink(*known, info))
                    if (auto at = pathOf(info.directory)) reportLink(pid, info, *known, *at, info.directory.name);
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
                if (!ours) reportMade(pid, info, path, (md.mask & FAN_ONDIR) != 0, lost);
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
        if (md.mask & FAN_RENAME && !ours) reportRename(pid, info, before, over);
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
            if (!mount || !known) return;
            if (!ours && !known->folder && info.directory.present()) reportRemoved(pid, info, *known);
            // Its kept link looked at once what came with the removal is read.
            if (!known->folder) checkSoon(self);
            // Still there under another name (a hard link), or still open: kept.
            Fd fd(openHandle(mount->get(), info.self, O_PATH | O_CLOEXEC));
            if (!fd && errno != EMFILE && errno != ENFILE && errno != ENOMEM) forgetGone(self);
        }
    }

    // A kept file that may have lost a name: looked at once what came with that is read.
    void checkSoon(const std::string& key) {
        if (toCheck_.empty()) checkAt_ = std::chrono::steady_clock::now() + checkDelay;
        toCheck_.insert(key);
    }

    // A known file given a name: a new one (a hard link), not its own creation read after
    // the walk had found it.
    bool isLink(const ProtectedFiles::Known& known, const Parsed& info) const {
        if (known.folder) return false;
        if (auto folder = files_.byKey(keyOf(info.directory));
            folder && joined(folder->path, info.directory.name) == known.path)
            return false;
        auto mount = mountOf(info.self.fsid);
        Fd fd(mount ? openHandle(mount->get(), info.self, O_PATH | O_CLOEXEC) : -1);
        struct stat st {};
        return fd && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 1;
    }

    // The process of an event as /proc has it now, unless it has ended (its pid may then be
    // another process's).
    std::optional<Process> runningProcess(pid_t pid, const Parsed& event) const {
        auto p = core_->reader.process(pid);
        if (p && endedSince(event)) p.reset();
        return p;
    }

    // A folder descriptor (O_PATH) from an event's folder record.
    std::shared_ptr<Fd> folderOf(const Record& r) const {
        if (!r.present()) return nullptr;
        auto mount = mountOf(r.fsid);
        Fd fd(mount ? openHandle(mount->get(), r, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
        return fd ? std::make_shared<Fd>(std::move(fd)) : nullptr;
    }

    // What undoing an event's change takes: the filesystem, the file's key, and the folders
    // it was in and is in now (for a creation, the folder it was made in).
    std::optional<Undo> undoOf(Undo::Kind kind, const Parsed& info) const {
        auto mount = mountOf(info.self.fsid);
        if (!mount) return std::nullopt;
        Undo u;
        u.kind = kind;
        u.mount = std::move(mount);
        u.key = keyOf(info.self);
        const Record& now = kind == Undo::Kind::rename ? info.to : info.directory;
        u.to = folderOf(now);
        u.toName = std::string(now.name);
        if (kind == Undo::Kind::rename) {
            u.from = folderOf(info.from);
            u.fromName = std::string(info.from.name);
        }
        return u;
    }

    // A rename that the handler judges after the fact (undone when refused): a known file
    // moved anywhere, or another file moved into a known folder.
    void reportRename(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& before,
                      const std::optional<std::string>& over) {
        if (!core_->selection()->subscribed(EventType::authRename)) return;
        std::optional<std::string> source;
        if (before) {
            source = before->path;
        } else if (info.to.present() && info.from.present()) {
            auto into = files_.byKey(keyOf(info.to));
            if (!into || !into->folder) return;
            if (auto from = pathOf(info.from)) source = joined(*from, info.from.name);
        }
        if (!source) return;
        auto undo = undoOf(Undo::Kind::rename, info);
        if (!undo) return;
        // Where it went: the new name the event gives, else the file's own path now.
        std::optional<NewPath> destination;
        Fd file(openHandle(undo->mount->get(), info.self, O_PATH | O_CLOEXEC));
        if (auto to = info.to.present() ? pathOf(info.to) : std::nullopt) {
            destination = NewPath{File{*to, std::nullopt}, std::string(info.to.name)};
        } else if (auto now = file ? pathOfDescriptor(file.get()) : std::nullopt;
                   now && now->starts_with('/') && !now->ends_with(" (deleted)")) {
            const auto slash = now->find_last_of('/');
            destination = NewPath{File{slash == 0 ? std::string("/") : now->substr(0, slash), std::nullopt},
                                  now->substr(slash + 1)};
        }
        struct stat st {};
        const std::optional<uid_t> owner = file && ::fstat(file.get(), &st) == 0 ? std::optional<uid_t>(st.st_uid) : std::nullopt;
        undo->folder = file && S_ISDIR(st.st_mode);
        undo->kept = kept_;
        if (over) undo->overKey = *over;
        Event e;
        e.file = File{*source, owner};
        e.newPath = std::move(destination);
        judgeAfterTheFact(EventType::authRename, pid, info, std::move(e), std::move(*undo));
    }

    // A file or folder made in a known folder, judged after the fact (removed when refused).
    void reportMade(pid_t pid, const Parsed& info, const std::string& path, bool folder,
                    const std::optional<std::string>& lost) {
        if (!core_->selection()->subscribed(EventType::authCreate)) return;
        auto undo = undoOf(Undo::Kind::create, info);
        if (!undo || !undo->to) return;
        undo->folder = folder;
        undo->kept = kept_;
        // Given back its name once this one is removed.
        if (lost && *lost != undo->key) undo->overKey = *lost;
        struct stat st {};
        Event e;
        e.file = File{path, ::fstatat(undo->to->get(), undo->toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                ? std::optional<uid_t>(st.st_uid)
                                : std::nullopt};
        judgeAfterTheFact(EventType::authCreate, pid, info, std::move(e), std::move(*undo));
    }

    // A known file's name removed, judged after the fact (linked back when refused). Without
    // a kept link there is nothing to give back: it is only reported by the file events.
    void reportRemoved(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known) {
        if (!core_->selection()->subscribed(EventType::authUnlink)) return;
        const auto keptLink = kept_->find(keyOf(info.self));
        if (!keptLink) return;
        auto undo = undoOf(Undo::Kind::unlink, info);
        if (!undo || !undo->to) return;
        undo->kept = kept_;
        // The file's owner, from the link kept of it: whose file it was when the process that
        // removed it is no longer known (ended before its events were read) says whose rules
        // judge the removal — without it, nobody's, and the removal would stand unjudged.
        struct stat st {};
        const bool owned = keptLink->folder && *keptLink->folder &&
                           ::fstatat(keptLink->folder->get(), keptLink->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        Event e;
        e.file = File{known.path, owned ? std::optional<uid_t>(st.st_uid) : std::nullopt};
        judgeAfterTheFact(EventType::authUnlink, pid, info, std::move(e), std::move(*undo));
    }

    void judgeAfterTheFact(EventType type, pid_t pid, const Parsed& info, Event event, Undo undo) {
        Message m;
        m.type = type;
        m.afterTheFact = true;
        m.id = core_->nextID();
        m.seenAt = std::chrono::steady_clock::now();
        m.deadline = m.seenAt +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(core_->options().authDeadline);
        m.event = std::move(event);
        const std::uint64_t id = m.id;
        undo.pid = pid;
        // The process as it is now (or as its record was kept once it ended): an answer given
        // without judgement later must not be another process's that took its pid meanwhile.
        std::optional<Process> alive = runningProcess(pid, info);
        if (alive) {
            undo.pidVersion = alive->token.pidVersion;
        } else if (auto ended = core_->backend->directory().find(pid)) {
            undo.pidVersion = ended->token.pidVersion;
        }
        undos_->add(id, std::move(undo), m.deadline);
        // Once delivered, the delivery's hold goes: unanswered and not retained, it is judged
        // as such. When no rule concerns it any more (the client closed before or while the
        // handler ran, or the change is no longer selected: Protection turned off meanwhile,
        // say), nothing is undone.
        auto delivered = [undos = undos_, id](bool handed) {
            if (!handed) {
                undos->settle(id, Answer::of(AnswerReason::notSubscribed), {});
                return;
            }
            undos->release(id);
        };
        if (!core_->isOpen()) return delivered(false);
        postInOrder(std::move(m), pid, std::move(alive), std::move(delivered));
    }

    // These changes reach the handler in the order they were made (an undo may need the one
    // before it done), through a queue of their own: a process ended already (a short-lived
    // mv, rm or ln) has its record from the connector, which may not have reported its start
    // yet, and is awaited there, so that no open the handler judges waits behind it. Not
    // known then, it is judged unknown.
    void postInOrder(Message m, pid_t pid, std::optional<Process> alive, std::function<void(bool)> delivered = nullptr) {
        late_.async([core = core_, m = std::move(m), pid, alive = std::move(alive),
                     delivered = std::move(delivered)]() mutable {
            // The process events before the change, so that the handler knows the run and
            // decides these in order (a run not known yet would be decided later).
            core->backend->directory().awaitHandledUpTo(m.seenAt, std::chrono::seconds(3));
            if (!alive) alive = core->backend->directory().find(pid);
            if (alive) {
                m.process = std::move(*alive);
            } else {
                m.process.token.pid = pid;
                m.process.token.auditUID = static_cast<uid_t>(-1);
                m.process.responsible = m.process.token;
            }
            core->post(std::make_shared<const Message>(std::move(m)), std::move(delivered));
        });
    }

    void reportLink(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known, const std::string& folder,
                    std::string_view name) {
        auto selection = core_->selection();
        if (!selection->subscribed(EventType::notifyLink)) return;
        Message m;
        m.type = EventType::notifyLink;
        m.id = core_->nextID();
        m.seenAt = std::chrono::steady_clock::now();
        m.event.file = File{known.path, std::nullopt};
        m.event.newPath = NewPath{File{folder, std::nullopt}, std::string(name)};
        postInOrder(std::move(m), pid, runningProcess(pid, info));
    }

    std::shared_ptr<ChannelCore> core_;
    Fd group_, wake_;
    int content_;  // the permission source's pre-content group, or -1
    int opens_;    // the permission source's open group, or -1
    int wholeGroup_;  // its group of whole filesystems, or -1
    std::thread reader_;
    DeliveryQueue late_;  // changes of processes already ended, until their records are read
    std::atomic<bool> stopped_{false};
    std::atomic<bool> keepMarks_{false};  // the groups outlive this program: marks stay at stop
    std::atomic<bool> finishing_{false};  // stop puts the open marks back before it ends
    bool abandoned() const { return stopped_ && !finishing_; }
    ProtectedFiles files_;
    std::unordered_set<dev_t> contentRefused_;  // filesystems that took no pre-content mark
    // What no answer reached is undone for a tool's run or an unknown one, as the channel's
    // default judge says. A process not known when its change was seen, or no longer running
    // under its pid (ended, or another in its place: the judge would speak of that one), is
    // not known: its change is undone.
    std::shared_ptr<PendingUndos> undos_ = std::make_shared<PendingUndos>(
        [core = core_](pid_t pid, std::uint64_t version, AnswerReason why) {
            const auto now = version != 0 && core->options().processes ? core->options().processes->record(pid)
                                                                        : std::nullopt;
            const Answer answer = now && now->startTime == version ? core->selection()->answerUnjudged(pid, why)
                                                                    : Answer::of(why);
            core->counted(answer, pid);
            return answer;
        },
        [core = core_](LogLevel level, std::string_view format, const std::vector<LogArg>& args) {
            core->log(level, format, args);
        },
        [this] { wakeUp(); });
    std::shared_ptr<KeptLinks> kept_ =
        std::make_shared<KeptLinks>([core = core_](LogLevel level, const std::string& line) { core->log(level, line); });

    // The filesystem of each mount an open came through, by the mount's unique id (never
    // given to another mount): read once per mount by the open path.
    std::mutex fsidsLock_;
    std::unordered_map<std::uint64_t, std::uint64_t> fsids_;

    mutable std::mutex lock_;  // guards the fields below
    std::map<std::uint64_t, std::shared_ptr<Fd>> mounts_;  // a descriptor of each marked filesystem
    // Those unmarked, until a walk begun after it has ended (its folders' marks gone).
    std::map<std::uint64_t, std::shared_ptr<Fd>> leaving_;
    std::vector<std::string> wanted_;
    bool rewalk_ = false;
    bool remarkOpens_ = false;  // every open mark is to be placed again (out of the quiet)
    // The open and pre-content marks taken away while quiet (lock_ held to change it), and
    // whether one was placed since (a file made meanwhile): taken away at the next hush.
    std::atomic<bool> hushed_{false};
    std::atomic<bool> markedWhileHushed_{false};
    std::size_t walkedMounts_ = 0;
    std::unordered_set<std::uint64_t> whole_;  // filesystems marked whole in the open group
    std::atomic<bool> wholeAny_{false};        // whole_ has one, or one is being marked
    std::uint64_t generation_ = 0;             // changes of the folders or the filesystems

    // The reading thread's own.
    std::vector<std::string> folders_;
    std::unordered_set<std::string> above_;  // keys of the folders above the selected ones
    // Each selected folder's key, from when it was first walked at its path.
    std::map<std::string, std::string> selectedAt_;
    std::unordered_set<std::string> displacedLogged_;  // keys of those said to be away from their path
    std::size_t marks_ = 0;
    std::map<std::pair<dev_t, ino_t>, std::string> contentMarked_;  // files marked in the pre-content group, by key
    std::unordered_set<std::string> toCheck_;          // kept files that lost a name
    std::unordered_set<std::string> movedOut_;         // kept files moved out of the known folders
    std::chrono::steady_clock::time_point movedOutAt_{};  // when they are looked at next
    std::chrono::steady_clock::time_point checkAt_{};
    std::set<std::pair<dev_t, ino_t>> openMarked_;     // folders and files marked in the open group
    std::set<std::string> followed_;                   // folders marked in this group, by key
    std::vector<std::string> openFolders_;             // the folders they were marked for
    std::unordered_set<std::uint64_t> partial_;        // filesystems this walk could not mark all of
    std::unordered_set<std::uint64_t> partialLogged_;
    std::uint64_t walkGeneration_ = 0;                 // `generation_` when this walk's folders were taken
    bool fullLogged_ = false, marksFullLogged_ = false, contentFullLogged_ = false;
};

}  // namespace

std::unique_ptr<ProtectedFilesWatch> makeProtectedFilesWatch(const std::shared_ptr<ChannelCore>& core,
                                                             std::string& error, int contentGroup, int openGroup,
                                                             int wholeGroup) {
    Fd group, wake;
    // No limit to its queue: a lost event is a lost undo.
    if (!openNotificationGroup({FAN_REPORT_DFID_NAME_TARGET | FAN_UNLIMITED_MARKS | FAN_UNLIMITED_QUEUE,
                                FAN_REPORT_DFID_NAME_TARGET | FAN_UNLIMITED_QUEUE, FAN_REPORT_DFID_NAME_TARGET},
                               group,
                               wake, error))
        return nullptr;
    return std::make_unique<Watch>(core, std::move(group), std::move(wake), contentGroup, openGroup, wholeGroup);
}

}  // namespace quorrin::es::kernel
