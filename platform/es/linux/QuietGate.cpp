#include "platform/es/linux/QuietGate.hpp"

#include "platform/process/ProgramFiles.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

namespace quorrin::es::kernel {
namespace {

#ifndef FAN_MARK_IGNORE
constexpr unsigned FAN_MARK_IGNORE = 0x00000400;
#endif
// A read, a write or a truncation of a marked file, before it happens (fanotify's
// pre-content class; the C library's header may not name it yet).
constexpr std::uint64_t kPreAccess = 0x00100000;
constexpr std::uint64_t kOpenMask = FAN_OPEN_PERM | FAN_ONDIR;

std::string throughProc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// "\040" and the like, as the kernel escapes a mount point's spaces, tabs, newlines and
// backslashes.
std::string unescaped(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::optional<unsigned> number(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// The whole of a /proc file read from its start through `fd` (which takes its change mark
// with it).
std::optional<std::string> readFrom(int fd) {
    std::string text;
    std::array<char, 16384> buffer;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        at += n;
        if (text.size() > (64u << 20)) return std::nullopt;
    }
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at <= line.size();) {
            const auto space = line.find(' ', at);
            const auto stop = space == std::string_view::npos ? line.size() : space;
            if (stop > at) fields.push_back(line.substr(at, stop - at));
            at = stop + 1;
        }
        // id, parent, major:minor, root, mount point, options, optional fields…, "-", type, …
        if (fields.size() < 8) continue;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 1 >= fields.size()) continue;
        const auto colon = fields[2].find(':');
        if (colon == std::string_view::npos) continue;
        const auto major = number(fields[2].substr(0, colon)), minor = number(fields[2].substr(colon + 1));
        if (!major || !minor) continue;
        out.push_back(MountEntry{makedev(*major, *minor), unescaped(fields[4]), std::string(fields[dash + 1])});
    }
    return out;
}

bool holdsExecutionsOn(std::string_view type) {
    static const std::set<std::string_view> kernels{"proc",      "sysfs",   "cgroup",     "cgroup2",     "devpts",
                                                    "mqueue",    "securityfs", "debugfs", "tracefs",     "bpf",
                                                    "pstore",    "configfs", "fusectl",   "binfmt_misc", "autofs",
                                                    "efivarfs",  "rpc_pipefs", "nsfs",    "selinuxfs"};
    if (kernels.contains(type)) return false;
    return type != "fuse" && type != "fuseblk" && !type.starts_with("fuse.");
}

QuietGate::QuietGate(ChannelCore* core, int opens, int whole, int content, ProtectedFilesWatch* files)
    : core_(core), opens_(opens), whole_(whole), content_(content), files_(files) {
    // An unlimited queue: the kernel lets an execution through unheard when its event does
    // not fit in a full one.
    exec_.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                                O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    if (!exec_) log(LogLevel::error, std::string("exécutions non surveillées (les accès restent retenus) : fanotify_init : ") +
                                         std::strerror(errno));
}

QuietGate::~QuietGate() { stop(); }

void QuietGate::log(LogLevel level, const std::string& line) const {
    if (core_) core_->log(level, line);
}

void QuietGate::setWatch(QuietWatch watch) {
    std::lock_guard g(lock_);
    watch_ = std::make_shared<const QuietWatch>(std::move(watch));
}

QuietState QuietGate::state() const {
    std::lock_guard g(lock_);
    if (unsupported_ || !exec_) return QuietState::unavailable;
    return state_;
}

QuietState QuietGate::set(QuietState wanted) {
    std::lock_guard turn(turn_);
    std::unique_lock g(lock_);
    if (stopped_) return QuietState::loud;
    if (unsupported_ || !exec_) return QuietState::unavailable;
    if (!watch_) wanted = QuietState::loud;
    switch (wanted) {
        case QuietState::loud:
        case QuietState::unavailable:
            loudLocked();
            return QuietState::loud;
        case QuietState::watching:
            unsilenceAllLocked();
            if (state_ == QuietState::quiet) state_ = QuietState::watching;
            // An execution held while the marks are placed counts as one since.
            liftedSinceWatching_ = false;
            if (!watchExecutions(g)) {
                loudLocked();
                return QuietState::loud;
            }
            state_ = QuietState::watching;
            return state_;
        case QuietState::quiet:
            // Never quiet without the executions held first (and for a while: the caller's).
            if (state_ == QuietState::loud) return state_;
            if (!watchExecutions(g)) {
                loudLocked();
                return QuietState::loud;
            }
            if (state_ == QuietState::loud) return state_;
            if (state_ == QuietState::quiet) {
                // Marks the watch placed since (a file made meanwhile) go too.
                if (files_) files_->hush();
                return state_;
            }
            // A program that could start a run executed since: it may be starting one.
            if (liftedSinceWatching_) return state_;
            if (!silenceAllLocked()) {
                if (unsupported_) {
                    loudLocked();
                    return QuietState::unavailable;
                }
                return state_;
            }
            state_ = QuietState::quiet;
            if (files_) files_->hush();
            return state_;
    }
    return state_;
}

void QuietGate::unsilenceAllLocked() {
    // Even with no ignore mark left (its filesystem gone meanwhile), the watch's marks come back.
    if (files_) files_->rouse();
    for (auto& [_, fs] : filesystems_)
        if (fs.silenced) silenceLocked(fs, false);
}

bool QuietGate::silenceLocked(Marked& fs, bool on) {
    const std::string at = throughProc(fs.at.get());
    const unsigned flags =
        (on ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_IGNORE | FAN_MARK_IGNORED_SURV_MODIFY | FAN_MARK_FILESYSTEM;
    struct Group {
        int fd;
        std::uint64_t mask;
        bool optional;  // a filesystem that takes no such mark has none of this group's either
    };
    const Group groups[] = {{opens_, kOpenMask, false}, {whole_, kOpenMask, false}, {content_, kPreAccess, true}};
    if (!on) {
        for (const auto& group : groups)
            if (group.fd >= 0) ::fanotify_mark(group.fd, flags, group.mask, AT_FDCWD, at.c_str());
        fs.silenced = false;
        return true;
    }
    std::vector<const Group*> done;
    for (const auto& group : groups) {
        if (group.fd < 0) continue;
        if (::fanotify_mark(group.fd, flags, group.mask, AT_FDCWD, at.c_str()) == 0) {
            done.push_back(&group);
            continue;
        }
        const int error = errno;
        if (group.optional && (error == EOPNOTSUPP || error == EINVAL)) continue;
        for (const Group* undone : done)
            ::fanotify_mark(undone->fd, (flags & ~FAN_MARK_ADD) | FAN_MARK_REMOVE, undone->mask, AT_FDCWD, at.c_str());
        errno = error;
        return false;
    }
    fs.silenced = true;
    return true;
}

bool QuietGate::silenceAllLocked() {
    for (auto& [device, fs] : filesystems_) {
        if (fs.silenced || silenceLocked(fs, true)) continue;
        const int error = errno;
        if (error == EINVAL) {
            unsupported_ = true;
            log(LogLevel::notice, std::string("accès des dossiers protégés toujours retenus : ce noyau ne prend pas de "
                                              "marque d'ignorance par système de fichiers (") +
                                      std::strerror(error) + ")");
        } else {
            log(LogLevel::error, "accès des dossiers protégés toujours retenus : système de fichiers " +
                                     std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " : " +
                                     std::strerror(error));
        }
        // Nothing was hushed yet: the ignore marks placed go alone.
        for (auto& [_, other] : filesystems_)
            if (other.silenced) silenceLocked(other, false);
        return false;
    }
    return true;
}

void QuietGate::loudLocked() {
    unsilenceAllLocked();
    unwatchExecutionsLocked();
    state_ = QuietState::loud;
}

bool QuietGate::watchExecutions(std::unique_lock<std::mutex>& g) {
    if (!exec_ || stopped_) return false;
    // The mounts are looked at without the lock: a filesystem slow to answer (a network one)
    // then stalls this call only, never the executions the reading thread answers meanwhile.
    // What this touches is only ever touched under turn_.
    g.unlock();
    std::string error;
    bool ok = true, noSuchEvent = false;
    if (!mountInfo_) {
        mountInfo_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (!mountInfo_) {
            error = std::string("exécutions non surveillées : /proc/self/mountinfo : ") + std::strerror(errno);
            ok = false;
        }
    } else if (!executionsWatched_.empty()) {
        // The mounts are read again only when they changed.
        pollfd p{mountInfo_.get(), POLLPRI, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLPRI | POLLERR))) {
            g.lock();
            return !stopped_;
        }
    }
    std::optional<std::string> text;
    if (ok && !(text = readFrom(mountInfo_.get()))) {
        error = std::string("exécutions non surveillées : /proc/self/mountinfo : ") + std::strerror(errno);
        ok = false;
    }
    if (ok) {
        std::set<dev_t> present;
        for (const auto& mount : parseMountInfo(*text)) {
            if (!holdsExecutionsOn(mount.type)) continue;
            present.insert(mount.device);
            if (executionsWatched_.contains(mount.device)) continue;
            Fd at(::open(mount.mountPoint.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            // Gone meanwhile, or covered by another mount (reached by its own line): not this one.
            if (!at || ::fstat(at.get(), &st) != 0 || st.st_dev != mount.device) continue;
            if (::fanotify_mark(exec_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                                throughProc(at.get()).c_str()) != 0) {
                // A kernel that knows no such event (before Linux 5.0) never will.
                noSuchEvent = errno == EINVAL;
                error = "exécutions non surveillées sur " + mount.mountPoint + " (" + mount.type +
                        ") : " + std::strerror(errno) + " ; les accès restent retenus";
                ok = false;
                break;
            }
            executionsWatched_.emplace(mount.device, std::move(at));
        }
        if (ok) std::erase_if(executionsWatched_, [&](const auto& entry) { return !present.contains(entry.first); });
    }
    if (!error.empty()) log(LogLevel::error, error);
    g.lock();
    if (noSuchEvent) unsupported_ = true;
    return ok && !stopped_;
}

void QuietGate::unwatchExecutionsLocked() {
    if (exec_ && !executionsWatched_.empty())
        ::fanotify_mark(exec_.get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
    executionsWatched_.clear();
}

void QuietGate::added(const Filesystem& fs) {
    Fd at(::open(fs.path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0 || st.st_dev != fs.device) {
        log(LogLevel::error, "accès toujours retenus sur " + fs.path + " : système de fichiers changé entre-temps");
        return;
    }
    std::lock_guard g(lock_);
    if (stopped_) return;
    auto& marked = filesystems_[fs.device];
    if (marked.silenced) silenceLocked(marked, false);
    marked = Marked{std::move(at), false};
    if (state_ == QuietState::quiet && !silenceLocked(marked, true)) {
        log(LogLevel::error, "accès toujours retenus sur " + fs.path + " : " + std::strerror(errno));
        // The watch's marks went with the quiet: this filesystem, not silenced, needs them
        // back, and so everything is held again until the quiet is asked for anew.
        unsilenceAllLocked();
        state_ = QuietState::watching;
    }
}

void QuietGate::removed(const Filesystem& fs) {
    std::lock_guard g(lock_);
    auto it = filesystems_.find(fs.device);
    if (it == filesystems_.end()) return;
    if (it->second.silenced) silenceLocked(it->second, false);
    filesystems_.erase(it);
}

void QuietGate::lift(pid_t process, const std::string& program) {
    std::shared_ptr<const QuietWatch> watch;
    {
        std::lock_guard g(lock_);
        if (state_ == QuietState::quiet) {
            unsilenceAllLocked();
            state_ = QuietState::watching;
        }
        liftedSinceWatching_ = true;
        watch = watch_;
    }
    if (watch && watch->lifted) {
        try {
            watch->lifted(process, program);
        } catch (...) {
        }
    }
}

void QuietGate::answerExecutions(pid_t self) {
    if (!exec_) return;
    alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
    for (;;) {
        ssize_t n = ::read(exec_.get(), buffer.data(), buffer.size());
        if (n <= 0) return;  // EAGAIN: all read; anything else: the kernel already let it through
        auto* md = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
        for (; FAN_EVENT_OK(md, n); md = FAN_EVENT_NEXT(md, n)) {
            if (md->fd < 0) continue;
            const pid_t process = static_cast<pid_t>(md->pid);
            if (process != self && md->vers == FANOTIFY_METADATA_VERSION) {
                // The ELF interpreter the kernel loads for the program this process just
                // executed is that program's (judged as such), not a program of its own: the
                // dynamic loader executed itself is.
                struct stat st {};
                bool interpreterOfProgram = false;
                if (auto pending = interpreterNext_.find(process); pending != interpreterNext_.end()) {
                    interpreterOfProgram = ::fstat(md->fd, &st) == 0 && pending->second.first == st.st_dev &&
                                           pending->second.second == st.st_ino;
                    interpreterNext_.erase(pending);
                }
                // A program that cannot be named could be any: it lifts the quiet too.
                const std::optional<std::string> program = pathOfDescriptor(md->fd);
                bool mayStart = !interpreterOfProgram;
                std::shared_ptr<const QuietWatch> watch;
                {
                    std::lock_guard g(lock_);
                    watch = watch_;
                }
                if (mayStart && program && watch && watch->mayStartRun) {
                    try {
                        mayStart = watch->mayStartRun(process, *program, md->fd);
                    } catch (...) {
                    }
                }
                if (mayStart) lift(process, program.value_or(std::string()));
                if (auto interpreter = ProgramFiles::interpreterOf(md->fd)) {
                    struct stat is {};
                    if (interpreterNext_.size() >= 4096) interpreterNext_.clear();
                    if (::stat(interpreter->c_str(), &is) == 0) interpreterNext_[process] = {is.st_dev, is.st_ino};
                }
            }
            fanotify_response r{};
            r.fd = md->fd;
            r.response = FAN_ALLOW;
            while (::write(exec_.get(), &r, sizeof r) < 0 && errno == EINTR) {
            }
            ::close(md->fd);
        }
    }
}

void QuietGate::stop() {
    {
        std::lock_guard turn(turn_);
        std::lock_guard g(lock_);
        if (stopped_) return;
        stopped_ = true;
        loudLocked();
    }
    // What was held before the marks went is let through.
    if (!exec_) return;
    alignas(fanotify_event_metadata) std::array<char, 4096> buffer;
    for (;;) {
        ssize_t n = ::read(exec_.get(), buffer.data(), buffer.size());
        if (n <= 0) return;
        auto* md = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
        for (; FAN_EVENT_OK(md, n); md = FAN_EVENT_NEXT(md, n)) {
            if (md->fd < 0) continue;
            fanotify_response r{};
            r.fd = md->fd;
            r.response = FAN_ALLOW;
            [[maybe_unused]] auto w = ::write(exec_.get(), &r, sizeof r);
            ::close(md->fd);
        }
    }
}

}  // namespace quorrin::es::kernel
