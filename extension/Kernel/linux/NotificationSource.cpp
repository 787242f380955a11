// File events from a fanotify notification group that reports directory handles and names.
//
// The group marks the selected folders and the folders below them (one mark each, so that
// writes elsewhere cost nothing), following folders as they are made or moved in; past a
// limit it marks the whole filesystem instead. Each event's folder is found again from its
// handle (cached) and the event is kept only when its path is selected. A write is reported at
// the first modification of a file and then at most every `modifyInterval` while it goes on
// (a file kept open and written is not known only at its close); its close reports it again
// only when it was modified since. Modifications are remembered per file (by handle) until
// the file is closed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {
namespace {

constexpr std::uint64_t renameMask = FAN_RENAME;
constexpr std::uint64_t baseMask = FAN_CREATE | FAN_DELETE | FAN_CLOSE_WRITE | FAN_MODIFY | FAN_ONDIR;
// Files modified and not closed yet; more than this means closes were missed.
constexpr std::size_t dirtyLimit = 65536;
constexpr auto modifyInterval = std::chrono::seconds(2);

class FanotifyNotifications final : public Source {
public:
    FanotifyNotifications(std::shared_ptr<ChannelCore> core, Fd group, Fd wake)
        : core_(std::move(core)), group_(std::move(group)), wake_(std::move(wake)) {
        reader_ = std::thread([this] { readLoop(); });
    }
    ~FanotifyNotifications() override { stop(); }

    // A filesystem that holds selected folders: remembered (its events' handles are opened
    // through it). The folders themselves are marked by follow(); a whole filesystem is
    // marked only when its folders cannot be (too many subfolders, or a kernel without
    // directory marks that report names).
    bool mark(const Filesystem& fs) override {
        std::lock_guard g(lock_);
        filesystems_[fs.fsid] = fs.path;
        return true;
    }

    void unmark(const Filesystem& fs) override {
        std::lock_guard g(lock_);
        if (whole_.erase(fs.fsid) > 0) markWhole(fs.path, false);
        filesystems_.erase(fs.fsid);
    }

    void follow(const std::vector<std::string>& folders) override {
        std::lock_guard g(lock_);
        ::fanotify_mark(group_.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);  // every folder mark
        for (const auto& [_, path] : whole_) markWhole(path, false);
        whole_.clear();
        folderMarks_ = 0;
        followed_ = std::make_shared<const std::vector<std::string>>(folders);
        for (const auto& folder : folders) {
            // A folder that does not exist yet: its nearest existing parent is marked, so
            // that its creation is seen (and marked then).
            std::string at = folder;
            struct stat st {};
            while (::stat(at.c_str(), &st) != 0 && at != "/") {
                auto slash = at.find_last_of('/');
                at = slash == 0 ? std::string("/") : at.substr(0, slash);
            }
            markTreeLocked(at, at == folder);
        }
    }

    void stop() override {
        if (stopped_.exchange(true)) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wake_.get(), &one, sizeof one);
        if (reader_.joinable()) reader_.join();
        late_.stop();
        group_.reset();
    }

private:
    static constexpr std::size_t folderMarkLimit = 16384;  // marks on folders, for all of them
    // How long a change may wait for the process events from before it: as long as an access
    // waits for its answer, three seconds at least.
    std::chrono::steady_clock::duration processEventsWait() const {
        return std::max<std::chrono::steady_clock::duration>(
            std::chrono::seconds(3),
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(core_->options().authDeadline));
    }
    std::uint64_t mask() const { return baseMask | (renames_ ? renameMask : 0); }

    bool markWhole(const std::string& path, bool add) {
        return ::fanotify_mark(group_.get(), (add ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_FILESYSTEM, mask(),
                               AT_FDCWD, path.c_str()) == 0;
    }

    // Marks one folder (events in it and of its entries). False when the kernel refuses.
    bool markFolder(const std::string& path) {
        for (;;) {
            if (::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW,
                                mask() | FAN_EVENT_ON_CHILD, AT_FDCWD, path.c_str()) == 0)
                return true;
            if (errno == EINVAL && renames_) {
                // Kernels before 5.17 have no rename event with both names.
                renames_ = false;
                cacheFolders_ = false;
                core_->log(LogLevel::error, "renommages non signalés : le noyau n'a pas d'événement FAN_RENAME");
                continue;
            }
            return false;
        }
    }

    // Marks a folder and, with `below`, the folders under it on the same filesystem; falls
    // back to marking the whole filesystem when there are too many or the kernel refuses.
    // Returns the folders marked (nothing when the whole filesystem was). lock_ held.
    std::vector<std::string> markTreeLocked(const std::string& root, bool below) {
        std::vector<std::string> marked;
        struct stat top {};
        if (::lstat(root.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return marked;
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            if (folderMarks_ >= folderMarkLimit || !markFolder(folder)) {
                wholeFilesystemOf(root);
                return {};
            }
            ++folderMarks_;
            marked.push_back(folder);
            if (!below) continue;
            // Marked before it is read: a folder made meanwhile is either read here or
            // reported by the mark.
            forEachEntry(folder, [&](std::string child, const struct stat& st) {
                if (S_ISDIR(st.st_mode) && st.st_dev == top.st_dev) pending.push_back(std::move(child));
            });
        }
        return marked;
    }

    void wholeFilesystemOf(const std::string& path) {
        auto fs = filesystemOf(path);
        if (!fs || whole_.contains(fs->fsid)) return;
        if (markWhole(fs->path, true)) {
            whole_[fs->fsid] = fs->path;
            core_->log(LogLevel::notice, "dossiers surveillés trop nombreux pour être marqués un à un : tout le système de fichiers est marqué");
        } else {
            core_->log(LogLevel::error, std::string("marquage d'un système de fichiers impossible : ") + std::strerror(errno));
        }
    }

    // Each entry of a folder (not following links) with its status.
    template <typename Visit>
    static void forEachEntry(const std::string& folder, Visit visit) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = joined(folder, name);
            struct stat st {};
            if (::lstat(child.c_str(), &st) == 0) visit(std::move(child), st);
        }
        ::closedir(dir);
    }

    // Whether a new folder needs a mark: it lies in a followed folder, or on the way to
    // one that does not exist yet.
    bool worthFollowing(std::string_view path) const {
        std::shared_ptr<const std::vector<std::string>> followed;
        {
            std::lock_guard g(lock_);
            followed = followed_;
        }
        if (!followed) return false;
        for (const auto& f : *followed) {
            if (path.starts_with(f) || (f.starts_with(path) && f.size() > path.size() && f[path.size()] == '/'))
                return true;
        }
        return false;
    }

    // A folder created in, or moved into, a marked one: marked with what is below it; the
    // files already in a newly made one are reported as created (they were made before
    // the mark could see them).
    void followNewFolder(const std::string& path, bool made, const Selection& selection) {
        if (!worthFollowing(path)) return;
        std::vector<std::string> marked;
        {
            std::lock_guard g(lock_);
            marked = markTreeLocked(path, true);
        }
        if (!made || !selection.subscribed(EventType::notifyCreate)) return;
        for (const auto& folder : marked) {
            forEachEntry(folder, [&](std::string child, const struct stat& st) {
                if (!selection.selectsPath(child)) return;
                Message m;
                m.type = EventType::notifyCreate;
                m.event.file = File{std::move(child), st.st_uid};
                m.id = core_->nextID();
                // Made before the mark: the maker is not known.
                m.process.token.pid = 0;
                m.process.token.effectiveUID = static_cast<uid_t>(-1);
                m.process.token.auditUID = static_cast<uid_t>(-1);
                m.process.responsible = m.process.token;
                core_->post(std::make_shared<const Message>(std::move(m)));
            });
        }
    }

    // Descriptors of the marked filesystems' roots, opened for one read's worth of events.
    class Mounts {
    public:
        explicit Mounts(FanotifyNotifications& source) : source_(source) {}
        int of(std::uint64_t fsid) {
            if (auto it = open_.find(fsid); it != open_.end()) return it->second.get();
            std::string path;
            {
                std::lock_guard g(source_.lock_);
                auto it = source_.filesystems_.find(fsid);
                if (it == source_.filesystems_.end()) return -1;
                path = it->second;
            }
            // open_by_handle_at takes no O_PATH descriptor for the filesystem.
            Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
            int raw = fd.get();
            open_.emplace(fsid, std::move(fd));
            return raw;
        }

    private:
        FanotifyNotifications& source_;
        std::map<std::uint64_t, Fd> open_;
    };

    // An O_PATH descriptor of the folder of a directory record, from its handle.
    static Fd openFolder(const Record& r, Mounts& mounts) {
        if (!r.present()) return Fd();
        return Fd(openHandle(mounts.of(r.fsid), r, O_PATH | O_CLOEXEC));
    }

    // The path of a directory record's folder: from the cache of folder handles, else from
    // the handle (then remembered). Nothing for a folder that is gone.
    std::optional<std::string> folderPath(const Record& r, Mounts& mounts) {
        if (!r.present()) return std::nullopt;
        std::string key;
        if (cacheFolders_) {
            key = keyOf(r);
            if (auto it = folders_.find(key); it != folders_.end()) return it->second;
        }
        Fd fd = openFolder(r, mounts);
        if (!fd) return std::nullopt;
        auto path = pathOfDescriptor(fd.get());
        if (!path || path->ends_with(" (deleted)")) return std::nullopt;
        if (cacheFolders_) {
            if (folders_.size() >= folderCacheLimit) folders_.clear();
            folders_.emplace(std::move(key), *path);
        }
        return path;
    }

    // Where the file of a record is now, when it is still there and its path can be told.
    static std::optional<std::string> movedTo(const Record& self, Mounts& mounts) {
        if (!self.present()) return std::nullopt;
        Fd fd(openHandle(mounts.of(self.fsid), self, O_PATH | O_CLOEXEC));
        if (!fd) return std::nullopt;
        auto path = pathOfDescriptor(fd.get());
        if (!path || !path->starts_with('/') || path->ends_with(" (deleted)")) return std::nullopt;
        return path;
    }

    // The owner of the event's file: through its own handle (it may have moved since), else
    // by its name in the folder.
    static std::optional<uid_t> ownerOf(const Record& self, Mounts& mounts, const Record& folder, std::string_view name) {
        if (self.present()) {
            Fd fd(openHandle(mounts.of(self.fsid), self, O_PATH | O_CLOEXEC));
            struct stat st {};
            if (fd && ::fstat(fd.get(), &st) == 0) return st.st_uid;
        }
        Fd dir = openFolder(folder, mounts);
        if (!dir) return std::nullopt;
        struct stat st {};
        std::string n(name);
        if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return st.st_uid;
    }

    void readLoop() {
        keepPace();
        alignas(fanotify_event_metadata) std::array<char, 65536> buffer;
        pollfd fds[2] = {{group_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            ssize_t n = ::read(group_.get(), buffer.data(), buffer.size());
            if (n <= 0) continue;
            Mounts mounts(*this);
            auto selection = core_->selection();
            forEachEvent(buffer.data(), static_cast<std::size_t>(n), [&](const char* at, const fanotify_event_metadata& md) {
                if (md.mask & FAN_Q_OVERFLOW) {
                    folders_.clear();
                    core_->log(LogLevel::error, "file d'événements de fichiers pleine : des événements sont perdus");
                } else {
                    handle(at, md, *selection, mounts);
                }
            });
        }
    }

    void handle(const char* event, const fanotify_event_metadata& md, const Selection& selection, Mounts& mounts) {
        const pid_t pid = static_cast<pid_t>(md.pid);
        const Parsed info = parse(event, md);
        bool reportWrite = false;
        if (md.mask & FAN_MODIFY && info.self.present()) {
            if (dirty_.size() >= dirtyLimit) dirty_.clear();
            const auto now = std::chrono::steady_clock::now();
            auto [it, first] = dirty_.try_emplace(keyOf(info.self));
            if (first || now - it->second.reported >= modifyInterval) {
                it->second = Dirty{now, false};
                reportWrite = true;
            } else {
                it->second.since = true;
            }
        }
        if (selection.mutedPid(pid)) {
            if (md.mask & FAN_CLOSE_WRITE && info.self.present()) dirty_.erase(keyOf(info.self));
            return;
        }
        // A folder renamed or removed changes the paths below it: the cache starts again.
        if (md.mask & FAN_ONDIR && md.mask & (FAN_RENAME | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO))
            folders_.clear();
        std::optional<Process> process;  // read once per event, when needed
        bool running = false;            // read from /proc, not from what the connector kept
        auto acting = [&]() -> const Process& {
            if (!process) process = actingProcess(pid, info, running);
            return *process;
        };
        // The path is checked first: the owner and the process are looked up only for
        // events that are selected.
        auto wanted = [&](EventType type, std::string_view path, std::string_view other = {}) {
            return selection.subscribed(type) &&
                   (selection.selectsPath(path) || (!other.empty() && selection.selectsPath(other)));
        };
        auto emit = [&](EventType type, Event event) {
            Message m;
            m.type = type;
            m.event = std::move(event);
            m.id = core_->nextID();
            m.seenAt = std::chrono::steady_clock::now();
            // How long the judgement of whose change it is may wait for the process events
            // from before it: as long as an access would wait for its answer. A busy machine
            // puts them seconds behind, and a change judged before them is taken for one of an
            // unknown run (refused, undone) however much it was the user's own.
            m.deadline = m.seenAt + processEventsWait();
            m.process = acting();
            // Ended before it was read: what the connector kept for its pid may still be an
            // earlier holder's, until the fork of this one is read. Looked up again once the
            // process events before the change are handled.
            const bool ended = !running && pid > 0;
            // The handler tells a change's tool from the process events before it: those
            // handled already (as a rule) and nothing waiting on the late queue, it goes at once.
            if (!ended && lateWaiting_->load() == 0 && core_->backend->processEventsHandledUpTo(m.seenAt)) {
                core_->post(std::make_shared<const Message>(std::move(m)));
                return;
            }
            // Else they are awaited on a queue of its own, so that nothing else waits behind
            // it: a process that ended before anything read it, which the connector may not
            // have reported yet, or one whose start or exec is still unread. Later changes
            // follow it there, in order.
            // Awaited as long as its judgement may wait for them.
            ++*lateWaiting_;
            late_.async([core = core_, m = std::move(m), pid, ended, wait = processEventsWait(),
                         waiting = lateWaiting_]() mutable {
                core->backend->directory().awaitHandledUpTo(m.seenAt, wait);
                if (ended)
                    if (auto p = core->backend->directory().find(pid)) m.process = std::move(*p);
                core->post(std::make_shared<const Message>(std::move(m)));
                --*waiting;
            });
        };

        if (md.mask & FAN_CREATE) {
            if (auto folder = folderPath(info.directory, mounts)) {
                std::string path = joined(*folder, info.directory.name);
                if (md.mask & FAN_ONDIR) followNewFolder(path, true, selection);
                if (wanted(EventType::notifyCreate, path)) {
                    Event e;
                    e.file = File{std::move(path), ownerOf(info.self, mounts, info.directory, info.directory.name)};
                    emit(EventType::notifyCreate, std::move(e));
                }
            }
        }
        // A close, with whether the file was written since its last report.
        auto emitClose = [&](bool modified) {
            if (auto folder = folderPath(info.directory, mounts)) {
                std::string path = joined(*folder, info.directory.name);
                if (wanted(EventType::notifyClose, path)) {
                    Event e;
                    e.file = File{std::move(path), ownerOf(info.self, mounts, info.directory, info.directory.name)};
                    e.modified = modified;
                    emit(EventType::notifyClose, std::move(e));
                }
            }
        };
        if (reportWrite) emitClose(true);
        if (md.mask & FAN_CLOSE_WRITE) {
            bool modified = false;
            if (info.self.present()) {
                if (auto it = dirty_.find(keyOf(info.self)); it != dirty_.end()) {
                    modified = it->second.since;
                    dirty_.erase(it);
                }
            }
            emitClose(modified);
        }
        if (md.mask & FAN_RENAME) {
            // The kernel names only the folders it watches: a move from (or to) a folder
            // that is not followed shows as a creation (or a removal) in the followed one.
            auto from = info.from.present() ? folderPath(info.from, mounts) : std::nullopt;
            auto to = info.to.present() ? folderPath(info.to, mounts) : std::nullopt;
            if (from && to) {
                std::string source = joined(*from, info.from.name);
                std::string destination = joined(*to, info.to.name);
                if (md.mask & FAN_ONDIR) followNewFolder(destination, false, selection);
                if (wanted(EventType::notifyRename, source, destination)) {
                    Event e;
                    // The file is already at its new place: its owner is read there.
                    e.file = File{std::move(source), ownerOf(info.self, mounts, info.to, info.to.name)};
                    e.newPath = NewPath{File{*to, std::nullopt}, std::string(info.to.name)};
                    emit(EventType::notifyRename, std::move(e));
                }
            } else if (to && !info.from.present()) {
                std::string destination = joined(*to, info.to.name);
                if (md.mask & FAN_ONDIR) followNewFolder(destination, false, selection);
                if (wanted(EventType::notifyCreate, destination)) {
                    Event e;
                    e.file = File{std::move(destination), ownerOf(info.self, mounts, info.to, info.to.name)};
                    emit(EventType::notifyCreate, std::move(e));
                }
            } else if (from && !info.to.present()) {
                std::string source = joined(*from, info.from.name);
                // Moved out: the file, found again by its handle, tells where it went.
                if (auto moved = movedTo(info.self, mounts); moved && wanted(EventType::notifyRename, source)) {
                    Event e;
                    e.file = File{std::move(source), ownerOf(info.self, mounts, info.to, info.to.name)};
                    const auto slash = moved->find_last_of('/');
                    e.newPath = NewPath{File{slash == 0 ? std::string("/") : moved->substr(0, slash), std::nullopt},
                                        moved->substr(slash + 1)};
                    emit(EventType::notifyRename, std::move(e));
                } else if (wanted(EventType::notifyUnlink, source)) {
                    Event e;
                    e.file = File{std::move(source), std::nullopt};
                    emit(EventType::notifyUnlink, std::move(e));
                }
            }
        }
        if (md.mask & FAN_DELETE) {
            if (auto folder = folderPath(info.directory, mounts)) {
                std::string path = joined(*folder, info.directory.name);
                if (wanted(EventType::notifyUnlink, path)) {
                    Event e;
                    // Gone: no owner to read.
                    e.file = File{std::move(path), std::nullopt};
                    emit(EventType::notifyUnlink, std::move(e));
                }
            }
        }
    }

    // The process that caused an event: read now, or remembered by the process connector
    // when it has already ended. A process in its exit still has its /proc entry but no
    // longer its executable: the program it ran is then the one the connector recorded.
    // An ended process's pid may have gone to another process by the time /proc is read: it is
    // not taken for the one that made the change.
    // `running`: it was read from /proc.
    Process actingProcess(pid_t pid, const Parsed& event, bool& running) const {
        auto remembered = [&] { return core_->backend->directory().find(pid); };
        running = false;
        if (auto p = core_->reader.process(pid); p && !endedSince(event)) {
            running = true;
            if (p->executablePath.empty()) {
                if (auto r = remembered(); r && r->token.pidVersion == p->token.pidVersion) {
                    p->executablePath = r->executablePath;
                    p->platformBinary = r->platformBinary;
                    p->executableSealed = r->executableSealed;
                }
            }
            return *p;
        }
        if (auto p = remembered()) return *p;
        Process p;
        p.token.pid = pid;
        p.token.auditUID = static_cast<uid_t>(-1);
        p.responsible = p.token;
        return p;
    }

    std::shared_ptr<ChannelCore> core_;
    DeliveryQueue late_;  // events whose process events are not read yet, until they are
    std::shared_ptr<std::atomic<int>> lateWaiting_ = std::make_shared<std::atomic<int>>(0);
    Fd group_, wake_;
    std::thread reader_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> renames_{true};
    mutable std::mutex lock_;  // guards the fields below and the marking
    std::map<std::uint64_t, std::string> filesystems_;
    std::map<std::uint64_t, std::string> whole_;  // filesystems marked whole, by fsid
    std::size_t folderMarks_ = 0;
    std::shared_ptr<const std::vector<std::string>> followed_;
    // A modified file not closed yet: when its write was last reported, and whether it was
    // modified since.
    struct Dirty {
        std::chrono::steady_clock::time_point reported;
        bool since = false;
    };
    std::unordered_map<std::string, Dirty> dirty_;  // reading thread only
    // Folder handle -> path, reading thread only. Kept only when renames are reported (a
    // renamed folder empties it); emptied too when events were lost.
    static constexpr std::size_t folderCacheLimit = 16384;
    std::unordered_map<std::string, std::string> folders_;
    std::atomic<bool> cacheFolders_{true};
};

}  // namespace

std::unique_ptr<Source> makeNotificationSource(const std::shared_ptr<ChannelCore>& core, std::string& error) {
    // With the entry's own handle on directory events (5.17 and later) when the kernel has it.
    Fd group, wake;
    if (!openNotificationGroup({FAN_REPORT_DFID_NAME_TARGET, FAN_REPORT_DFID_NAME | FAN_REPORT_FID}, group, wake, error))
        return nullptr;
    return std::make_unique<FanotifyNotifications>(core, std::move(group), std::move(wake));
}

}  // namespace quorrin::es::kernel
