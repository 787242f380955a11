#include "platform/fsevents/FileEventStream.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/core/Log.hpp"

namespace quorrin::fsevents {

namespace {

constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

using SteadyClock = std::chrono::steady_clock;

// How long the changes that follow a pending one gather in the kernel's queue before they
// are read (see run()).
constexpr std::chrono::milliseconds kGather{20};

std::string stripTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool isUnder(std::string_view path, std::string_view root) {
    if (path == root) return true;
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string parentOf(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string join(const std::string& dir, const char* name) {
    if (dir == "/") return std::string("/") + name;
    return dir + "/" + name;
}

const Logger& streamLog() {
    static const Logger logger("fr.quorrin.platform", "fsevents");
    return logger;
}

std::mutex& ownLock() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& ownFiles() {
    static std::vector<std::string> files;
    return files;
}

class InotifyStream final : public FileEventStream {
public:
    InotifyStream(std::vector<std::string> paths, double latency, std::uint32_t flags,
                  std::shared_ptr<Scheduler> queue, Callback callback, int ifd, int wakeFd, WatchLimits limits)
        : givenPaths_(std::move(paths)),
          limits_(std::move(limits)),
          latency_(latency < 0 ? 0 : latency),
          noDefer_((flags & CreateFlag::noDefer) != 0),
          ignoreSelf_((flags & CreateFlag::ignoreSelf) != 0),
          queue_(std::move(queue)),
          callback_(std::move(callback)),
          ifd_(ifd),
          wakeFd_(wakeFd),
          alive_(std::make_shared<std::atomic<bool>>(false)) {
        for (const auto& p : givenPaths_) {
            Root r;
            r.path = stripTrailingSlash(p);
            bool dup = false;
            for (const auto& e : roots_) dup = dup || e.path == r.path;
            if (!dup && !r.path.empty()) {
                r.shallow = limits_.shallow && limits_.shallow(r.path);
                roots_.push_back(r);
            }
        }
        if (limits_.maxWatches > 0) share_ = std::max<std::size_t>(1, limits_.maxWatches / std::max<std::size_t>(1, roots_.size()));
    }

    ~InotifyStream() override {
        stop();
        if (ifd_ >= 0) ::close(ifd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    bool start() override {
        if (started_) return false;
        started_ = true;
        for (auto& r : roots_) {
            if (r.shallow)
                streamLog().notice("[fsevents] {} : dossier trop large, surveillé sans ses sous-dossiers", {pub(r.path)});
            resolveRoot(r, /*appeared=*/false);
        }
        alive_->store(true);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        alive_->store(false);
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
            thread_.join();
        }
    }

    const std::vector<std::string>& paths() const override { return givenPaths_; }
    std::size_t watchCount() const override { return watchCount_.load(); }

    void simulateOverflow() override {
        overflowRequested_.store(true);
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    }

private:
    struct Root {
        std::string path;
        bool active = false;   // the path itself is watched
        bool shallow = false;  // watched without its sub-folders
        std::size_t watches = 0;
        bool warnedBudget = false;
    };
    struct Watch {
        std::string path;
        bool isDir = true;
        int root = -1;  // index of the root it counts against
    };

    // The root a path belongs to: the longest one that holds it.
    int rootOf(const std::string& path) const {
        int best = -1;
        for (std::size_t i = 0; i < roots_.size(); ++i)
            if (isUnder(path, roots_[i].path) && (best < 0 || roots_[i].path.size() > roots_[static_cast<std::size_t>(best)].path.size()))
                best = static_cast<int>(i);
        return best;
    }

    // Whether one more watch may be added for the root `root` (-1: an ancestor followed
    // until a root appears, always allowed).
    bool withinBudget(int root) {
        if (limits_.maxWatches == 0 || root < 0) return true;
        Root& r = roots_[static_cast<std::size_t>(root)];
        if (r.watches < share_ && watches_.size() < limits_.maxWatches) return true;
        if (!r.warnedBudget) {
            r.warnedBudget = true;
            streamLog().error("[fsevents] budget de surveillances atteint pour {} ({} dossier(s), {} au total) : "
                              "les autres sous-dossiers ne sont pas surveillés",
                              {pub(r.path), pub(r.watches), pub(watches_.size())});
        }
        return false;
    }

    // --- watches (touched by start() before the thread runs, then by the thread only) ---

    int addWatch(const std::string& path, bool isDir, bool follow, int root = -2) {
        if (auto it = watchOfPath_.find(path); it != watchOfPath_.end()) return it->second;
        if (root == -2) root = rootOf(path);
        // A root's own folder is always watched; what lies below it takes from its share.
        const bool isRootItself = root >= 0 && roots_[static_cast<std::size_t>(root)].path == path;
        if (!isRootItself && !withinBudget(root)) return -1;
        std::uint32_t mask = isDir ? (kDirMask | IN_ONLYDIR) : kFileMask;
        if (!follow) mask |= IN_DONT_FOLLOW;
        int wd = ::inotify_add_watch(ifd_, path.c_str(), mask);
        if (wd < 0) {
            if (errno == ENOSPC && !warnedLimit_) {
                warnedLimit_ = true;
                streamLog().error("[fsevents] limite de surveillances inotify atteinte : {}", {pub(path)});
            }
            return -1;
        }
        // The same folder reached under two names keeps its first name.
        if (auto old = watches_.find(wd); old != watches_.end()) return wd;
        watches_[wd] = Watch{path, isDir, root};
        if (root >= 0) ++roots_[static_cast<std::size_t>(root)].watches;
        watchOfPath_[path] = wd;
        watchCount_.store(watches_.size());
        return wd;
    }

    void forgetWatch(int wd) {
        auto it = watches_.find(wd);
        if (it == watches_.end()) return;
        auto p = watchOfPath_.find(it->second.path);
        if (p != watchOfPath_.end() && p->second == wd) watchOfPath_.erase(p);
        if (int root = it->second.root; root >= 0 && roots_[static_cast<std::size_t>(root)].watches > 0)
            --roots_[static_cast<std::size_t>(root)].watches;
        watches_.erase(it);
        watchCount_.store(watches_.size());
    }

    // Watches `top` and every folder below it. With `report`, every entry found is
    // reported as created (the folder appeared after the stream started).
    // Folders are taken breadth first, so a budget that runs out leaves the deepest ones.
    // Below a shallow root only the root itself is watched.
    void addTree(const std::string& top, bool followTop, bool report) {
        std::deque<std::string> queue{top};
        bool first = true;
        while (!queue.empty()) {
            std::string dir = std::move(queue.front());
            queue.pop_front();
            const int root = rootOf(dir);
            const bool shallowRoot = root >= 0 && roots_[static_cast<std::size_t>(root)].shallow;
            if (shallowRoot && roots_[static_cast<std::size_t>(root)].path != dir) {
                first = false;
                continue;
            }
            if (addWatch(dir, true, first && followTop, root) < 0) {
                first = false;
                continue;
            }
            first = false;
            DIR* d = ::opendir(dir.c_str());
            if (!d) continue;
            while (dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                std::string child = join(dir, e->d_name);
                bool isDir = e->d_type == DT_DIR;
                bool isLink = e->d_type == DT_LNK;
                if (e->d_type == DT_UNKNOWN) {
                    struct stat st{};
                    if (::lstat(child.c_str(), &st) == 0) {
                        isDir = S_ISDIR(st.st_mode);
                        isLink = S_ISLNK(st.st_mode);
                    }
                }
                if (report) {
                    std::uint32_t f = EventFlag::itemCreated |
                                      (isDir ? EventFlag::itemIsDir
                                             : isLink ? EventFlag::itemIsSymlink : EventFlag::itemIsFile);
                    addPending(child, f);
                }
                if (isDir && !shallowRoot) queue.push_back(std::move(child));
            }
            ::closedir(d);
        }
    }

    void removeSubtree(const std::string& top) {
        std::vector<int> gone;
        for (const auto& [wd, w] : watches_)
            if (isUnder(w.path, top)) gone.push_back(wd);
        for (int wd : gone) {
            ::inotify_rm_watch(ifd_, wd);
            forgetWatch(wd);
        }
    }

    // Watches the root when it exists, else its nearest existing ancestor until it appears.
    void resolveRoot(Root& r, bool appeared) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            struct stat st{};
            if (::stat(r.path.c_str(), &st) == 0) {
                bool isDir = S_ISDIR(st.st_mode);
                if (isDir) {
                    addTree(r.path, true, appeared);
                } else {
                    addWatch(r.path, false, true);
                }
                if (watchOfPath_.count(r.path)) {
                    r.active = true;
                    if (appeared)
                        addPending(r.path, EventFlag::itemCreated | (isDir ? EventFlag::itemIsDir : EventFlag::itemIsFile));
                }
                return;
            }
            r.active = false;
            std::string anc = parentOf(r.path);
            while (!anc.empty()) {
                struct stat a{};
                if (::stat(anc.c_str(), &a) == 0 && S_ISDIR(a.st_mode)) break;
                anc = parentOf(anc);
            }
            if (anc.empty()) return;
            addWatch(anc, true, true, -1);
            // The path may have appeared between the test and the watch: look again.
            struct stat again{};
            std::string next = r.path;
            while (parentOf(next) != anc && !parentOf(next).empty()) next = parentOf(next);
            if (::stat(next.c_str(), &again) != 0) return;
            appeared = true;
        }
    }

    bool underActiveRoot(std::string_view path) const {
        for (const auto& r : roots_)
            if (r.active && isUnder(path, r.path)) return true;
        return false;
    }

    // --- batches ---

    void addPending(std::string_view path, std::uint32_t flags) {
        if (ignoreSelf_ && isOwnWrite(path)) return;
        if (pending_.empty()) {
            auto now = SteadyClock::now();
            auto lat = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(latency_));
            deadline_ = noDefer_ ? std::max(now, lastDelivery_ + lat) : now + lat;
        }
        if (auto it = pendingIndex_.find(path); it != pendingIndex_.end()) {
            pendingFlags_[it->second] |= flags;
            return;
        }
        // The index reads the paths where the deque keeps them: they do not move until the batch goes.
        pending_.emplace_back(path);
        pendingFlags_.push_back(flags);
        pendingIndex_.emplace(pending_.back(), pending_.size() - 1);
    }

    void deliver() {
        pendingIndex_.clear();
        auto paths = std::make_shared<std::vector<std::string>>(std::make_move_iterator(pending_.begin()),
                                                                std::make_move_iterator(pending_.end()));
        auto flags = std::make_shared<std::vector<std::uint32_t>>(std::move(pendingFlags_));
        pending_.clear();
        pendingFlags_.clear();
        lastDelivery_ = SteadyClock::now();
        queue_->async([alive = alive_, cb = callback_, paths, flags] {
            if (alive->load()) cb(*paths, *flags);
        });
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            for (const auto& r : roots_)
                if (r.active) addPending(r.path, EventFlag::mustScanSubDirs | EventFlag::kernelDropped);
            // Folders created while events were lost have no watch yet.
            for (auto& r : roots_)
                if (r.active) addTree(r.path, true, false);
            return;
        }
        auto it = watches_.find(ev.wd);
        if (it == watches_.end()) return;
        if (ev.mask & IN_IGNORED) {
            std::string p = it->second.path;
            forgetWatch(ev.wd);
            for (auto& r : roots_) {
                if (r.active && r.path == p) {
                    r.active = false;
                    resolveRoot(r, false);
                } else if (!r.active && isUnder(r.path, p)) {
                    // The ancestor it was followed from went: follow the next one up.
                    resolveRoot(r, false);
                }
            }
            return;
        }
        const Watch& w = it->second;
        const bool self = (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        // Made in a buffer kept from event to event: a path already pending costs no copy.
        std::string& path = eventPath_;
        path.assign(w.path);
        if (ev.len > 0 && ev.name[0] != '\0') {
            if (path != "/") path += '/';
            path += ev.name;
        }
        const bool isDir = self ? w.isDir : (ev.mask & IN_ISDIR) != 0;

        std::uint32_t flags = 0;
        if (ev.mask & IN_CREATE) flags |= EventFlag::itemCreated;
        if (ev.mask & IN_DELETE) flags |= EventFlag::itemRemoved;
        if (ev.mask & IN_MODIFY) flags |= EventFlag::itemModified;
        if (ev.mask & IN_ATTRIB) flags |= EventFlag::itemInodeMetaMod;
        if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= EventFlag::itemRenamed;
        if (ev.mask & IN_DELETE_SELF) flags |= EventFlag::itemRemoved;
        if (ev.mask & IN_MOVE_SELF) flags |= EventFlag::itemRenamed;
        flags |= isDir ? EventFlag::itemIsDir : EventFlag::itemIsFile;

        if (self) {
            // A sub-folder's own removal is already reported by its parent; a root's is not.
            // (Such an event names no entry: `path` is the watched path itself.)
            const std::string gone = path;
            const bool moved = (ev.mask & IN_MOVE_SELF) != 0;
            // What this watch followed has left its path: a folder made there since (read or
            // not yet) is another one and needs a watch of its own, not this one's name.
            if (moved) ::inotify_rm_watch(ifd_, ev.wd);
            forgetWatch(ev.wd);
            for (auto& r : roots_) {
                if (r.active && r.path == gone) {
                    addPending(r.path, flags | EventFlag::rootChanged);
                    r.active = false;
                    if (moved) removeSubtree(r.path);
                    // Whatever stands there now was made after: its entries are new.
                    resolveRoot(r, true);
                } else if (!r.active && isUnder(r.path, gone)) {
                    // The ancestor it was followed from went: follow the next one up.
                    resolveRoot(r, true);
                }
            }
            return;
        }

        if (underActiveRoot(path)) addPending(path, flags);

        if (isDir && (ev.mask & IN_MOVED_FROM)) {
            removeSubtree(path);
            for (auto& r : roots_)
                if (r.active && isUnder(r.path, path) && r.path != path) {
                    r.active = false;
                    resolveRoot(r, false);
                }
        }
        // Contents of a folder moved in are not new; a new folder's may be (written before
        // its watch existed).
        if (isDir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && underActiveRoot(path))
            addTree(path, false, (ev.mask & IN_CREATE) != 0);
        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
            for (auto& r : roots_)
                if (!r.active && isUnder(r.path, path)) resolveRoot(r, true);
        }
    }

    void readEvents() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(ifd_, buf, sizeof buf);
            if (n <= 0) return;  // EAGAIN: drained
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                handle(*ev);
                p += sizeof(inotify_event) + ev->len;
            }
            // A read that left room for the longest event took all there was.
            if (static_cast<std::size_t>(n) <= sizeof buf - (sizeof(inotify_event) + NAME_MAX + 1)) return;
        }
    }

    void run() {
        while (alive_->load()) {
            // While a batch waits for its deadline, the kernel keeps the changes that come
            // meanwhile and they are read together every kGather: a storm then costs a few
            // wake-ups a second instead of one per change. Nothing is delivered later for it.
            int timeout = -1;
            bool gathering = false;
            if (!pending_.empty()) {
                auto left = deadline_ - SteadyClock::now();
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                gathering = ms > kGather.count();
                timeout = gathering ? static_cast<int>(kGather.count())
                                    : ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
            }
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {ifd_, POLLIN, 0}};
            int rc = ::poll(fds, gathering ? 1 : 2, timeout);
            if (rc < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
                if (!alive_->load()) break;
            }
            if (gathering || (fds[1].revents & POLLIN)) readEvents();
            if (overflowRequested_.exchange(false)) {
                inotify_event ev{};
                ev.wd = -1;
                ev.mask = IN_Q_OVERFLOW;
                handle(ev);
            }
            if (!pending_.empty() && SteadyClock::now() >= deadline_) deliver();
        }
    }

    std::vector<std::string> givenPaths_;
    WatchLimits limits_;
    std::size_t share_ = 0;  // watches each root may hold (with a cap)
    double latency_;
    bool noDefer_;
    bool ignoreSelf_;
    std::shared_ptr<Scheduler> queue_;
    Callback callback_;
    int ifd_;
    int wakeFd_;
    std::shared_ptr<std::atomic<bool>> alive_;
    bool started_ = false;
    std::thread thread_;

    std::vector<Root> roots_;
    std::unordered_map<int, Watch> watches_;
    std::unordered_map<std::string, int> watchOfPath_;
    std::atomic<std::size_t> watchCount_{0};
    std::atomic<bool> overflowRequested_{false};
    bool warnedLimit_ = false;

    std::string eventPath_;  // the path of the event being handled
    std::deque<std::string> pending_;
    std::vector<std::uint32_t> pendingFlags_;
    std::unordered_map<std::string_view, std::size_t> pendingIndex_;
    SteadyClock::time_point deadline_{};
    SteadyClock::time_point lastDelivery_{};
};

}  // namespace

void ignoreOwnWrites(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard g(ownLock());
    ownFiles().push_back(path);
}

bool isOwnWrite(std::string_view path) {
    std::lock_guard g(ownLock());
    for (const auto& own : ownFiles()) {
        if (path == own) return true;
        if (path.size() > own.size() + 5 && path.starts_with(own) && path.substr(own.size(), 5) == ".tmp-") return true;
    }
    return false;
}

std::shared_ptr<FileEventStream> FileEventStream::create(std::vector<std::string> paths, double latency,
                                                         std::uint32_t createFlags, std::shared_ptr<Scheduler> queue,
                                                         Callback callback, WatchLimits limits) {
    if (paths.empty() || !queue || !callback) return nullptr;
    int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) return nullptr;
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(ifd);
        return nullptr;
    }
    return std::make_shared<InotifyStream>(std::move(paths), latency, createFlags, std::move(queue),
                                           std::move(callback), ifd, wake, std::move(limits));
}

}  // namespace quorrin::fsevents
