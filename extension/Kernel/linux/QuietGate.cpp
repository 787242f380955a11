#include "extension/Kernel/linux/QuietGate.hpp"

#include "extension/Kernel/linux/GroupOrder.hpp"
#include "extension/Kernel/linux/Pace.hpp"
#include "extension/Kernel/linux/ProcessReader.hpp"
#include "extension/System/ElfFile.hpp"
#include "extension/System/ServiceStarter.hpp"
#include "extension/System/ProgramFiles.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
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
// The arguments of an execution read at its hold: as many as the recognition looks at.
constexpr std::size_t kArgumentsRead = 64;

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

// The memory of a process, `size` bytes at `address`; false unless all were read.
bool readMemory(pid_t pid, std::uint64_t address, void* into, std::size_t size) {
    iovec local{into, size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// A string of a process's memory, up to its NUL (at most `limit` bytes).
std::optional<std::string> readString(pid_t pid, std::uint64_t address, std::size_t limit) {
    std::string out;
    std::array<char, 256> chunk;
    while (out.size() < limit) {
        // A read never crosses into the next page: the string may end just before it.
        const std::size_t toPage = 4096 - static_cast<std::size_t>(address % 4096);
        const std::size_t n = std::min({chunk.size(), toPage, limit - out.size()});
        if (!readMemory(pid, address, chunk.data(), n)) return std::nullopt;
        if (const void* nul = std::memchr(chunk.data(), '\0', n)) {
            out.append(chunk.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data()));
            return out;
        }
        out.append(chunk.data(), n);
        address += n;
    }
    return std::nullopt;
}

// The "#!" line of the file open as `fd`, from its first bytes as the kernel reads them.
std::optional<ScriptLine> scriptLineOf(int fd) {
    std::array<char, ScriptLine::kHeadSize> head;
    ssize_t n;
    do n = ::pread(fd, head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 2) return std::nullopt;
    return ScriptLine::parse(std::string_view(head.data(), static_cast<std::size_t>(n)));
}

}  // namespace

std::optional<std::vector<std::string>> argumentsOfExecution(pid_t process, int file, std::size_t most,
                                                             const ScriptExecution* script) {
    // The process waits in execve(filename, argv, envp): its own memory still holds both.
    // (Until it sleeps there, just after queueing its event, the kernel says only "running".)
    const std::string proc = "/proc/" + std::to_string(process);
    const auto call = ProcessReader::waitingCall(process);
    if (!call || call->number != SYS_execve) return std::nullopt;
    const std::uint64_t filename = call->args[0], argv = call->args[1];
    // A path as the process would open it: from its root, or from its working folder.
    const auto names = [&](const std::string& path, dev_t device, ino_t inode) {
        struct stat st {};
        const std::string at = proc + (path.front() == '/' ? "/root" : "/cwd/") + path;
        return ::stat(at.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    };
    // The file the kernel opened is the one named (not the loader of a program), or the
    // interpreter its "#!" line names.
    const auto name = readString(process, filename, 4096);
    struct stat held {};
    if (!name || name->empty() || ::fstat(file, &held) != 0) return std::nullopt;
    std::vector<std::string> arguments;
    std::size_t first = 0;  // the first of the process's own arguments passed on
    if (!names(*name, held.st_dev, held.st_ino)) {
        if (!script || script->line.interpreter.empty() || !names(*name, script->device, script->inode) ||
            !names(script->line.interpreter, held.st_dev, held.st_ino))
            return std::nullopt;
        // The kernel's arguments: the line's words, the script as named, then the process's
        // own arguments past its first.
        arguments.push_back(script->line.interpreter);
        if (script->line.argument) arguments.push_back(*script->line.argument);
        arguments.push_back(*name);
        first = 1;
    }
    std::size_t total = 0;
    for (std::size_t i = first;; ++i) {
        std::uint64_t pointer = 0;
        if (!readMemory(process, argv + i * sizeof pointer, &pointer, sizeof pointer)) return std::nullopt;
        if (pointer == 0) break;
        // More than it reads: not known (the tool's script could stand past them).
        if (arguments.size() >= most) return std::nullopt;
        auto argument = readString(process, pointer, 128 * 1024 - total);
        if (!argument) return std::nullopt;
        total += argument->size();
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

std::optional<std::string> environmentOfExecution(pid_t process, std::string_view name) {
    const auto call = ProcessReader::waitingCall(process);
    if (!call || call->number != SYS_execve) return std::nullopt;
    const std::uint64_t envp = call->args[2];
    std::vector<char> start(name.size() + 1);
    for (std::size_t i = 0; i < 4096; ++i) {
        std::uint64_t pointer = 0;
        if (!readMemory(process, envp + i * sizeof pointer, &pointer, sizeof pointer) || pointer == 0) return std::nullopt;
        // Each entry's start first: most are not the one asked for.
        if (!readMemory(process, pointer, start.data(), start.size())) continue;
        if (std::string_view(start.data(), name.size()) != name || start[name.size()] != '=') continue;
        auto entry = readString(process, pointer, 128 * 1024);
        if (!entry) return std::nullopt;
        return entry->substr(name.size() + 1);
    }
    return std::nullopt;
}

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
        const auto id = number(fields[0]);
        if (!id) continue;
        out.push_back(MountEntry{makedev(*major, *minor), unescaped(fields[4]), std::string(fields[dash + 1]),
                                 static_cast<int>(*id), unescaped(fields[3])});
    }
    return out;
}

std::vector<bool> markedByMount(const std::vector<MountEntry>& mounts, bool initialNamespace) {
    std::vector<bool> out(mounts.size(), false);
    if (initialNamespace) return out;
    std::set<dev_t> wholeShown;
    for (const auto& m : mounts)
        if (m.root == "/" || m.root.empty()) wholeShown.insert(m.device);
    for (std::size_t i = 0; i < mounts.size(); ++i) out[i] = !wholeShown.contains(mounts[i].device);
    return out;
}

void flushExecutionMarks(int group) {
    ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
    ::fanotify_mark(group, FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);
}

bool inInitialPidNamespace() {
    // The kernel's own inode number of the initial PID namespace (PROC_PID_INIT_INO).
    constexpr ino_t initialPidNamespace = 0xEFFFFFFCU;
    struct stat st {};
    // Read each time: a process forked into a namespace of its own is no longer in the first.
    return ::stat("/proc/self/ns/pid", &st) != 0 || st.st_ino == initialPidNamespace;
}

bool sameMountNamespace(const char* a, const char* b) {
    struct stat x {}, y {};
    // Unreadable (no right to the other process's): taken as another, whose mounts are then
    // looked for (and missed: the executions are not watched, the accesses stay held).
    if (::stat(a, &x) != 0 || ::stat(b, &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool markedByMountHere(dev_t device) {
    if (inInitialPidNamespace()) return false;
    Fd info(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const auto text = info ? readFrom(info.get()) : std::nullopt;
    if (!text) return false;
    const auto mounts = parseMountInfo(*text);
    const auto byMount = markedByMount(mounts, false);
    for (std::size_t i = 0; i < mounts.size(); ++i)
        if (mounts[i].device == device) return byMount[i];
    return false;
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
    // not fit in a full one. Of the content class: a pre-content group marking a whole
    // filesystem would take every file opened there off the kernel's quick path.
    exec_.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                                O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    exec_.reset(placeGroup(exec_.release(), GroupRank::executions));
    if (!exec_)
        log(LogLevel::error, logEvent("executions-unwatched"),
            std::string("exécutions non surveillées (les accès restent retenus) : fanotify_init : ") + std::strerror(errno));
}

QuietGate::~QuietGate() { stop(); }

void QuietGate::keepExecutions(int kept, const std::string& keptName) {
    const auto& options = core_->options();
    const std::string& starter = options.executionsStarter;
    const bool keepable = !starter.empty() && options.keepGroup && options.forgetKeptGroup;
    std::lock_guard turn(turn_);
    std::lock_guard g(lock_);
    if (kept >= 0 && !keepable) {
        // Started another way: nothing would let this program's next start through it.
        ::close(kept);
        if (options.forgetKeptGroup) options.forgetKeptGroup(keptName);
        log(LogLevel::notice, logEvent("kept-executions-closed"), "groupe des exécutions de l'instance précédente fermé : ce programme n'a pas été lancé "
                              "par son démarreur");
        kept = -1;
    }
    if (!keepable) return;
    if (kept >= 0) {
        exec_.reset(placeGroup(kept, GroupRank::executions));
        const int flags = ::fcntl(exec_.get(), F_GETFL);
        if (flags >= 0) ::fcntl(exec_.get(), F_SETFL, flags | O_NONBLOCK);
        keptName_ = keptName;
        adoptedMarks_ = true;
    }
    if (!exec_) return;
    // The starter's executions are never held: it starts the next instance.
    if (::fanotify_mark(exec_.get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY,
                        FAN_OPEN_EXEC_PERM, AT_FDCWD, starter.c_str()) != 0) {
        log(LogLevel::error, LogFields{{"event", "executions-not-kept"}, {"cause", "starter"}},
            "groupe des exécutions non gardé pendant un redémarrage : démarreur " + starter + " : " +
                                 std::strerror(errno));
        if (kept >= 0) {
            flushExecutionMarks(exec_.get());
            options.forgetKeptGroup(keptName_);
            keptName_.clear();
            adoptedMarks_ = false;
        }
        return;
    }
    // Noted for the other root programs of this machine, whose kept groups let it through,
    // and theirs let through this one's (see servicestart::registerStart).
    registerOwnStart(starter);
    if (kept >= 0) {
        // This program's own file and loader, let through for its start, are held again (and
        // the other programs' its starter let through); what the earlier instance read and
        // left unanswered is let through (the kernel matches an answer to its descriptor
        // number, which went with that program), by every number it could have had, before
        // this one reads anything.
        servicestart::holdAgain(exec_.get(), servicestart::kStartsRegistry);
        const std::size_t orphans =
            core_->answerLeftByEarlierInstance(exec_.get(), Answer::of(AnswerReason::earlierInstance, {.event = AnsweredEvent::execution}));
        log(LogLevel::notice, LogFields{{"event", "kept-executions-adopted"}, {"unanswered", std::to_string(orphans)}},
            "exécutions retenues pendant le redémarrage reprises de l'instance précédente (" +
                                  keptName_ + ") ; " + std::to_string(orphans) +
                                  " laissée(s) sans réponse par cette instance, autorisée(s)");
        return;
    }
    const std::string name = std::string(servicestart::kExecutionsGroupPrefix) + std::to_string(::getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    if (options.keepGroup(name, exec_.get()))
        keptName_ = name;
    else
        log(LogLevel::error, LogFields{{"event", "executions-not-kept"}, {"cause", "store"}},
            std::string("groupe des exécutions non confié au gestionnaire de services : un programme "
                                         "lancé pendant un redémarrage n'attend pas la suite (") +
                                 std::strerror(errno) + ")");
}

void QuietGate::registerOwnStart(const std::string& starter) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || !servicestart::registerStart(starter, std::string(self, static_cast<std::size_t>(n))))
        log(LogLevel::error, logEvent("start-not-registered"),
            std::string("démarreur non noté pour les autres programmes de ce système : tués en même temps que ce "
                        "programme, ils pourraient retenir son redémarrage (") +
                std::strerror(errno) + ")");
    servicestart::letStartersThrough(exec_.get());
}

void QuietGate::log(LogLevel level, const LogFields& fields, const std::string& line) const {
    core_->log(level, fields, line);
}

void QuietGate::setWatch(QuietWatch watch) {
    std::lock_guard g(lock_);
    watch_ = std::make_shared<const QuietWatch>(std::move(watch));
}

bool QuietGate::kept() const {
    std::lock_guard g(lock_);
    return exec_ && !keptName_.empty() && !stopped_;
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
            return quietLocked();
    }
    return state_;
}

QuietState QuietGate::quietLocked() {
    if (!silenceAllLocked()) {
        if (unsupported_) {
            loudLocked();
            return QuietState::unavailable;
        }
        return state_;
    }
    state_ = QuietState::quiet;
    heldSinceQuiet_ = true;
    if (files_) files_->hush();
    return state_;
}

QuietState QuietGate::resume(std::uint64_t lastLift) {
    std::lock_guard turn(turn_);
    std::lock_guard g(lock_);
    if (stopped_) return QuietState::loud;
    if (unsupported_ || !exec_) return QuietState::unavailable;
    // Only where every execution since the last quiet was held, and the caller knows of the
    // last one that lifted it: one lifting meanwhile has counted itself before it is told.
    if (state_ != QuietState::watching || !heldSinceQuiet_ || !watch_ || lifts_ != lastLift) return state_;
    return quietLocked();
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
            log(LogLevel::notice, LogFields{{"event", "quiet-unavailable"}, {"cause", "kernel"}},
                std::string("accès des dossiers protégés toujours retenus : ce noyau ne prend pas de "
                                              "marque d'ignorance par système de fichiers (") +
                                      std::strerror(error) + ")");
        } else {
            log(LogLevel::error, LogFields{{"event", "quiet-unavailable"}, {"cause", "filesystem"}},
                "accès des dossiers protégés toujours retenus : système de fichiers " +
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
    heldSinceQuiet_ = false;
}

bool QuietGate::watchExecutions(std::unique_lock<std::mutex>& g) {
    if (!exec_ || stopped_) return false;
    // The mounts are looked at without the lock: a filesystem slow to answer (a network one)
    // then stalls this call only, never the executions the reading thread answers meanwhile.
    // What this touches is only ever touched under turn_.
    g.unlock();
    // The starters noted since (another program installed or started meanwhile) are let
    // through too, before this group holds anything.
    if (!core_->options().executionsStarter.empty()) servicestart::letStartersThrough(exec_.get());
    std::string error;
    bool ok = true, noSuchEvent = false;
    // The mounts seen from this program's own namespace and, in a container, from that of its
    // first process: a mount mark holds only the executions made through that very mount, and
    // this service runs in a mount namespace of its own (its sandbox), whose copies of the
    // mounts the users' sessions never go through; theirs are the first process's.
    struct View {
        Fd& info;
        const char* file;
        const char* root;  // prefixed to a mount point to reach it from here
    };
    std::vector<View> views{{mountInfo_, "/proc/self/mountinfo", ""}};
    if (!inInitialPidNamespace() && !sameMountNamespace("/proc/self/ns/mnt", "/proc/1/ns/mnt"))
        views.push_back({firstMountInfo_, "/proc/1/mountinfo", "/proc/1/root"});
    else
        firstMountInfo_.reset();
    bool changed = executionsWatched_.empty();
    for (View& view : views) {
        if (!view.info) {
            changed = true;
            view.info.reset(::open(view.file, O_RDONLY | O_CLOEXEC));
            if (!view.info) {
                error = std::string("exécutions non surveillées : ") + view.file + " : " + std::strerror(errno);
                ok = false;
            }
            continue;
        }
        // The mounts are read again only when they changed.
        pollfd p{view.info.get(), POLLPRI, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) changed = true;
    }
    if (ok && !changed) {
        g.lock();
        return !stopped_;
    }
    std::set<std::pair<bool, std::uint64_t>> present;
    for (const View& view : views) {
        if (!ok) break;
        std::optional<std::string> text = readFrom(view.info.get());
        if (!text) {
            error = std::string("exécutions non surveillées : ") + view.file + " : " + std::strerror(errno);
            ok = false;
            break;
        }
        auto mounts = parseMountInfo(*text);
        // The filesystem of this program's own root, even where no line names it (a root
        // changed into a folder: its mount's point lies outside, and the kernel leaves it
        // out), holds programs like any other (which folder of it is not known: as its whole).
        struct stat root {};
        if (!*view.root && ::stat("/", &root) == 0 &&
            std::none_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) { return m.device == root.st_dev; }))
            mounts.push_back(MountEntry{root.st_dev, "/", "root", 0, ""});
        const std::vector<bool> byMount = markedByMount(mounts, inInitialPidNamespace());
        for (std::size_t i = 0; i < mounts.size(); ++i) {
            const auto& mount = mounts[i];
            if (!holdsExecutionsOn(mount.type)) continue;
            const std::pair<bool, std::uint64_t> key{byMount[i], byMount[i] ? static_cast<std::uint64_t>(mount.id)
                                                                            : static_cast<std::uint64_t>(mount.device)};
            present.insert(key);
            if (executionsWatched_.contains(key)) continue;
            const std::string path = std::string(view.root) + (*view.root && mount.mountPoint == "/" ? "/." : mount.mountPoint);
            Fd at(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            // Gone meanwhile, or covered by another mount (reached by its own line): not this one.
            if (!at || ::fstat(at.get(), &st) != 0 || st.st_dev != mount.device) continue;
            if (::fanotify_mark(exec_.get(), FAN_MARK_ADD | (byMount[i] ? FAN_MARK_MOUNT : FAN_MARK_FILESYSTEM),
                                FAN_OPEN_EXEC_PERM, AT_FDCWD, throughProc(at.get()).c_str()) != 0) {
                // A kernel that knows no such event (before Linux 5.0) never will.
                noSuchEvent = errno == EINVAL;
                error = "exécutions non surveillées sur " + mount.mountPoint + " (" + mount.type +
                        ") : " + std::strerror(errno) + " ; les accès restent retenus";
                ok = false;
                break;
            }
            executionsWatched_.emplace(key, std::move(at));
        }
    }
    if (ok) std::erase_if(executionsWatched_, [&](const auto& entry) { return !present.contains(entry.first); });
    if (!error.empty()) log(LogLevel::error, logEvent("executions-unwatched"), error);
    g.lock();
    if (noSuchEvent) unsupported_ = true;
    return ok && !stopped_;
}

void QuietGate::unwatchExecutionsLocked() {
    if (exec_ && (adoptedMarks_ || !executionsWatched_.empty()))
        flushExecutionMarks(exec_.get());
    executionsWatched_.clear();
    adoptedMarks_ = false;
}

void QuietGate::added(const Filesystem& fs) {
    Fd at(::open(fs.path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0 || st.st_dev != fs.device) {
        log(LogLevel::error, LogFields{{"event", "quiet-unavailable"}, {"cause", "filesystem-changed"}},
            "accès toujours retenus sur " + fs.path + " : système de fichiers changé entre-temps");
        return;
    }
    std::lock_guard g(lock_);
    if (stopped_) return;
    auto& marked = filesystems_[fs.device];
    if (marked.silenced) silenceLocked(marked, false);
    marked = Marked{std::move(at), false};
    if (state_ == QuietState::quiet && !silenceLocked(marked, true)) {
        log(LogLevel::error, LogFields{{"event", "quiet-unavailable"}, {"cause", "filesystem"}},
            "accès toujours retenus sur " + fs.path + " : " + std::strerror(errno));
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
    std::uint64_t number = 0;
    {
        std::lock_guard g(lock_);
        if (state_ == QuietState::quiet) {
            unsilenceAllLocked();
            state_ = QuietState::watching;
        }
        liftedSinceWatching_ = true;
        number = ++lifts_;
        watch = watch_;
    }
    if (watch && watch->lifted) {
        try {
            watch->lifted(process, program, number);
        } catch (...) {
        }
    }
}

void QuietGate::holdToolCode(const std::vector<std::string>& files) {
    std::lock_guard turn(turn_);
    {
        std::lock_guard g(lock_);
        if (!exec_ || stopped_) return;
    }
    std::map<std::pair<dev_t, ino_t>, Fd> wanted;
    for (const auto& path : files) {
        Fd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat st {};
        if (!at || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
        if (wanted.contains(key)) continue;
        if (auto marked = toolCode_.find(key); marked != toolCode_.end()) {
            wanted.emplace(key, std::move(marked->second));
            toolCode_.erase(marked);
            continue;
        }
        if (::fanotify_mark(exec_.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, throughProc(at.get()).c_str()) != 0) {
            log(LogLevel::error, logEvent("tool-code-unheld"), "code installé d'un outil IA non retenu à l'ouverture : " + path + " : " + std::strerror(errno));
            continue;
        }
        wanted.emplace(key, std::move(at));
    }
    // Those no longer listed are let go.
    for (const auto& [_, at] : toolCode_)
        ::fanotify_mark(exec_.get(), FAN_MARK_REMOVE, FAN_OPEN_PERM, AT_FDCWD, throughProc(at.get()).c_str());
    toolCode_ = std::move(wanted);
}

void QuietGate::openedToolCode(int fd, pid_t process, pid_t self) {
    std::shared_ptr<const QuietWatch> watch;
    {
        std::lock_guard g(lock_);
        watch = watch_;
    }
    bool started = false;
    if (process != self && watch && watch->openedToolCode) {
        try {
            started = watch->openedToolCode(process, fd);
        } catch (...) {
        }
    }
    const auto path = pathOfDescriptor(fd).value_or(std::string());
    // A run begun now: the protected folders' accesses are held again before its open goes on.
    if (started) lift(process, path);
    core_->answer(exec_.get(), fd, Answer::of(AnswerReason::toolCode), process, path);
}

void QuietGate::answerExecutions(pid_t self) {
    if (!exec_) return;
    alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
    // EAGAIN: all read; anything else: the kernel already let it through.
    while (readHeldEvents(exec_.get(), buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
               const pid_t process = static_cast<pid_t>(md.pid);
               const bool known = md.vers == FANOTIFY_METADATA_VERSION;
               const bool toolCode = known && !(md.mask & FAN_OPEN_EXEC_PERM);
               if (process == self || !known) {
                   if (toolCode) return openedToolCode(md.fd, process, self);
                   return answer(md.fd, process, {});
               }
               std::lock_guard g(judging_);
               if (judgeStopped_) return answer(md.fd, process, {});
               if (!judge_.joinable()) judge_ = std::thread([this, self] { judgeLoop(self); });
               toJudge_.push_back(Held{md.fd, process, toolCode});
               judgeWake_.notify_one();
           }) > 0) {
    }
}

void QuietGate::judgeLoop(pid_t self) {
    keepPace();
    for (;;) {
        Held held{};
        {
            std::unique_lock g(judging_);
            judgeWake_.wait(g, [&] { return judgeStopped_ || !toJudge_.empty(); });
            if (judgeStopped_) break;
            held = toJudge_.front();
            toJudge_.pop_front();
        }
        if (held.toolCode) {
            openedToolCode(held.fd, held.process, self);
            continue;
        }
        const std::optional<std::string> program = lookAt(held.process, held.fd);
        answer(held.fd, held.process, program.value_or(std::string()));
    }
    std::deque<Held> left;
    {
        std::lock_guard g(judging_);
        left.swap(toJudge_);
    }
    for (const Held& h : left) answer(h.fd, h.process, {});
}

void QuietGate::stopJudging() {
    {
        std::lock_guard g(judging_);
        judgeStopped_ = true;
    }
    judgeWake_.notify_all();
    if (judge_.joinable() && judge_.get_id() != std::this_thread::get_id()) judge_.join();
}

std::optional<std::string> QuietGate::lookAt(pid_t process, int fd) {
    // The ELF interpreter the kernel loads for the program this process just executed is that
    // program's (judged as such), not a program of its own: the dynamic loader executed
    // itself is.
    struct stat st {};
    bool interpreterOfProgram = false;
    if (auto pending = interpreterNext_.find(process); pending != interpreterNext_.end()) {
        interpreterOfProgram =
            ::fstat(fd, &st) == 0 && pending->second.first == st.st_dev && pending->second.second == st.st_ino;
        interpreterNext_.erase(pending);
    }
    // A program that cannot be named could be any: it lifts the quiet too.
    const std::optional<std::string> program = pathOfDescriptor(fd);
    bool mayStart = !interpreterOfProgram;
    std::shared_ptr<const QuietWatch> watch;
    {
        std::lock_guard g(lock_);
        watch = watch_;
    }
    // The script this process executed just before, whose "#!" line may name this program.
    std::optional<ScriptExecution> script;
    if (auto pending = scriptNext_.find(process); pending != scriptNext_.end()) {
        script = std::move(pending->second);
        scriptNext_.erase(pending);
    }
    if (mayStart && program && watch && watch->mayStartRun) {
        try {
            mayStart = watch->mayStartRun(process, *program, fd);
            // What it will run told by its arguments, where they can be read: those the
            // process passed, or those the kernel makes of a script's "#!" line.
            if (mayStart && watch->startsRun)
                if (auto arguments = argumentsOfExecution(process, fd, kArgumentsRead, script ? &*script : nullptr))
                    mayStart = watch->startsRun(process, *program, fd, *arguments, [process](std::string_view name) {
                        return environmentOfExecution(process, name);
                    });
        } catch (...) {
            mayStart = true;
        }
    }
    // Noted before it goes on (its exec reported later), for the connector: a process that
    // ends before its exec is read is still known by what it ran. Only an ELF program names
    // what it runs: a script's interpreter (held next) or a program another interpreter runs
    // (binfmt_misc) is what the process runs, and what its note would say of that is not
    // known. The loader of a program is that program's, noted as it.
    if (program && !interpreterOfProgram) {
        const bool elfProgram = elf::isElf(fd);
        std::optional<std::string> started;
        if (mayStart && elfProgram && watch && watch->runStarted) {
            try {
                started = watch->runStarted(process);
            } catch (...) {
            }
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        core_->backend->directory().held(
            process, {static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec),
                      *program, mayStart || !elfProgram, std::move(started)});
    }
    if (mayStart) lift(process, program.value_or(std::string()));
    if (auto interpreter = ProgramFiles::interpreterOf(fd)) {
        struct stat is {};
        if (interpreterNext_.size() >= 4096) interpreterNext_.clear();
        if (::stat(interpreter->c_str(), &is) == 0) interpreterNext_[process] = {is.st_dev, is.st_ino};
    } else if (auto line = scriptLineOf(fd)) {
        // A script: the kernel opens the interpreter its line names next, for this process.
        struct stat is {};
        if (scriptNext_.size() >= 4096) scriptNext_.clear();
        if (::fstat(fd, &is) == 0) scriptNext_[process] = ScriptExecution{is.st_dev, is.st_ino, std::move(*line)};
    }
    return program;
}

// An execution is never refused here: held only for the moment it takes to bring the
// protected folders' accesses back, it is then let through, by the channel's one writer.
void QuietGate::answer(int fd, pid_t process, std::string_view program) {
    core_->answer(exec_.get(), fd, Answer::of(AnswerReason::execution, {.event = AnsweredEvent::execution}), process, program);
}

void QuietGate::stop() {
    // First, with no lock held: a judgement under way may lift the quiet.
    stopJudging();
    {
        std::lock_guard turn(turn_);
        std::lock_guard g(lock_);
        if (stopped_) return;
        stopped_ = true;
        loudLocked();
        // An orderly end: the store lets its copy go (this program's next start, an upgraded
        // one say, is not let through by a group it did not place ignore marks in).
        if (!keptName_.empty() && core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(keptName_);
        keptName_.clear();
    }
    // What was held before the marks went is let through.
    if (!exec_) return;
    alignas(fanotify_event_metadata) std::array<char, 4096> buffer;
    while (readHeldEvents(exec_.get(), buffer.data(), buffer.size(),
                          [&](const fanotify_event_metadata& md) { answer(md.fd, md.pid, {}); }) > 0) {
    }
}

}  // namespace quorrin::es::kernel
