/*
 * Runs a client's event channel on Linux: fanotify sources report file changes and hold opens
 * until they are answered, and the netlink process connector reports forks, execs and exits. A
 * source posts each message to a ChannelCore; its DeliveryQueue hands it, on a worker thread, to
 * the client's handler if the current Selection still wants it. Answers come back through
 * LinuxChannel to the permission source. The Directory, shared by the whole backend, numbers
 * messages posted and handled, so that a cached process record is served only when no message is
 * waiting. Closing goes in order: core, sources, queue.
 */
#include "extension/Kernel/linux/LinuxBackend.hpp"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es {

// ---------------------------------------------------------------------------------------
// Directory of recent processes

void LinuxBackend::Directory::put(const Process& process, std::uint64_t forkedAt) {
    std::lock_guard g(lock_);
    auto& entry = entries_[process.token.pid];
    // A fork time of 0 means not known. The time already noted is carried over only while its
    // process has not ended: with 500 noted, a put with 0 keeps 500, but after exited() it stays
    // 0, since the pid may have a new holder.
    if (!forkedAt && !entry.exitedAt) forkedAt = entry.forkedAt;
    // The whole entry is replaced, so the end and the executedAt noted before are gone; executed()
    // has to come after put() for its stamp to last.
    entry = Entry{process, std::nullopt, forkedAt};
}

// The entry outlives the process: find() still returns it until prune() removes it, keepAfterExit
// seconds after the end. A pid with no entry is left without one.
void LinuxBackend::Directory::exited(pid_t pid, MonoTime at) {
    std::lock_guard g(lock_);
    if (auto it = entries_.find(pid); it != entries_.end()) it->second.exitedAt = at;
}

// Changes both tokens of the stored record. The copy in cache_ is not touched here; changed() is
// what drops that one.
void LinuxBackend::Directory::setEffectiveUID(pid_t pid, uid_t uid) {
    std::lock_guard g(lock_);
    if (auto it = entries_.find(pid); it != entries_.end()) {
        it->second.process.token.effectiveUID = uid;
        it->second.process.responsible.effectiveUID = uid;
    }
}

// Gives a copy, so nothing points into the map once the lock is let go. A process that ended but
// is not pruned yet is found too.
std::optional<Process> LinuxBackend::Directory::find(pid_t pid) const {
    std::lock_guard g(lock_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    return it->second.process;
}

void LinuxBackend::Directory::prune(MonoTime now) {
    const auto keep = std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(keepAfterExit));
    {
        std::lock_guard g(lock_);
        std::erase_if(entries_, [&](const auto& e) { return e.second.exitedAt && now - *e.second.exitedAt > keep; });
    }
    // Executions held longer ago than an ended process is kept: their exec is read by now.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>((now - keep).time_since_epoch()).count();
    // Clamped at 0: shortly after the clock's start `now - keep` is negative, and a negative count
    // turned unsigned would be a huge limit that erases every held execution.
    const auto before = static_cast<std::uint64_t>(std::max<long long>(ns, 0));
    // Taken after lock_ was released, as in heldBefore(), so the two locks are not nested and no
    // order between them has to be kept.
    std::lock_guard h(heldLock_);
    // Executions are appended, so the last one is taken for the newest: once it is too old the
    // pid's whole list goes, and until then the older ones stay with it.
    std::erase_if(held_, [&](const auto& e) { return e.second.empty() || e.second.back().at < before; });
}

// Notes an execution for heldBefore() to match later with its exec event. A pid that already has
// notes does not set off the clearing below, as it adds no entry to the map.
void LinuxBackend::Directory::held(pid_t pid, HeldExecution execution) {
    std::lock_guard h(heldLock_);
    // Past the limit (a storm of short processes faster than the connector prunes), every
    // note goes: their processes are then of a program not known, as without them.
    if (held_.size() >= heldLimit && !held_.contains(pid)) held_.clear();
    auto& executions = held_[pid];
    // A process executes a handful of programs in a row at most before its exec is read
    // (a script, its interpreter, env's program).
    if (executions.size() >= 4) executions.pop_front();
    // With A, B, C and D kept, adding E has dropped A and leaves B, C, D, E: oldest first, the
    // order that heldBefore() and prune() count on.
    executions.push_back(std::move(execution));
}

// The stamp becomes the lower bound of heldBefore(): executions held up to it belong to an exec
// already read and are not matched again.
void LinuxBackend::Directory::executed(pid_t pid, std::uint64_t stamp) {
    std::lock_guard g(lock_);
    if (auto it = entries_.find(pid); it != entries_.end()) it->second.executedAt = stamp;
}

// Finds the held execution that an exec reported at `reportedAt` stands for: the latest one after
// the process's last known fork or exec and before the report. Forked at 100, last exec read at
// 200, held at 150, 250 and 270, reported at 300: the one at 270 is returned.
std::optional<LinuxBackend::Directory::HeldExecution> LinuxBackend::Directory::heldBefore(pid_t pid,
                                                                                         std::uint64_t reportedAt) const {
    std::uint64_t after = 0;
    {
        std::lock_guard g(lock_);
        // (Events lost, or the last holder of the pid known ended: its process's own fork
        // was not read.)
        auto it = entries_.find(pid);
        if (lossOpen_ || it == entries_.end() || it->second.exitedAt) return std::nullopt;
        // The later of the two bounds counts: a fork excludes what an earlier holder of the pid
        // ran, an exec what this process ran before it.
        after = std::max(it->second.forkedAt, it->second.executedAt);
    }
    // Neither its fork nor an exec read: an execution held under that pid may be an earlier
    // holder's.
    if (after == 0) return std::nullopt;
    std::lock_guard h(heldLock_);
    auto it = held_.find(pid);
    if (it == held_.end()) return std::nullopt;
    // Walked from the newest, so when several executions fall between the bounds, the last one
    // held wins.
    for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
        if (e->at > after && e->at < reportedAt) return *e;
    return std::nullopt;
}

void LinuxBackend::Directory::listening(int socket, const std::atomic<bool>* busy) {
    std::lock_guard g(lock_);
    // Whatever was cached while nobody listened may be stale.
    cache_.clear();
    // Moves the counter further than the ring is long, so remember() refuses every record whose
    // reading began before this point.
    changes_ += recentChanges + 1;
    // The socket is only borrowed and is not closed here. `busy` must stay valid until
    // notListening(), since it is read through this pointer.
    socket_ = socket;
    busy_ = busy;
    listeningSince_ = std::chrono::steady_clock::now();
}

// Needs lock_ held. Says no loss only if listening began before `by`, no loss is still open and
// the last one is older than the window. With `by` at 100 s and a window of 10 s, a loss at 90 s
// or later counts, one at 89 s does not.
bool LinuxBackend::Directory::lostWithinLocked(MonoTime by, std::chrono::steady_clock::duration window) const {
    return socket_ < 0 || !listeningSince_ || !(*listeningSince_ < by) || lossOpen_ || (lastLoss_ && !(*lastLoss_ < by - window));
}

bool LinuxBackend::Directory::lostWithin(MonoTime by, std::chrono::steady_clock::duration window) const {
    std::lock_guard g(lock_);
    return lostWithinLocked(by, window);
}

// Answers true only when the end is certain; false also means not known. The time of the exit
// itself is not compared with `by`.
bool LinuxBackend::Directory::sawEnded(pid_t pid, MonoTime by, std::chrono::steady_clock::duration lossless) const {
    std::lock_guard g(lock_);
    if (lostWithinLocked(by, lossless)) return false;
    // Its fork reported by the connector before `by`: not a later holder of the pid.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(by.time_since_epoch()).count();
    // A forkedAt of 0 means the fork was not seen, so the entry could belong to a later holder of
    // the pid and proves nothing.
    auto it = entries_.find(pid);
    return it != entries_.end() && it->second.exitedAt.has_value() && it->second.forkedAt != 0 &&
           it->second.forkedAt < static_cast<std::uint64_t>(std::max<long long>(ns, 0));
}

void LinuxBackend::Directory::notListening() {
    {
        std::lock_guard g(lock_);
        cache_.clear();
        changes_ += recentChanges + 1;
        socket_ = -1;
        busy_ = nullptr;
        listeningSince_.reset();
    }
    // Waiters in awaitHandled() take a negative socket as the end of their wait; without this
    // wake-up they would sleep until their limit.
    handledChanged_.notify_all();
}

// Needs lock_ held and both socket_ and busy_ set. The socket is looked at before busy_: the other
// way round, the connector could take the last messages between the two looks and seem idle with
// them still unapplied. A poll that fails counts as not caught up.
bool LinuxBackend::Directory::connectorCaughtUp() const {
    pollfd unread{socket_, POLLIN, 0};
    return ::poll(&unread, 1, 0) == 0 && !busy_->load();
}

// Numbers a message and keeps its stamp at number modulo stampRing, so only the latest stamps are
// known: with a ring of 8, message 9 would overwrite the stamp of message 1. The number is what
// handled() expects back.
std::uint64_t LinuxBackend::Directory::posting(std::uint64_t stamp) {
    std::lock_guard g(lock_);
    ++posted_;
    stamps_[posted_ % stampRing] = stamp;
    return posted_;
}

void LinuxBackend::Directory::handled(std::uint64_t number) {
    {
        std::lock_guard g(lock_);
        // The maximum keeps the count from going back if a lower number is reported after a higher
        // one.
        handled_ = std::max(handled_, number);
    }
    handledChanged_.notify_all();
}

bool LinuxBackend::Directory::handledUpTo(std::uint64_t t) const {
    std::lock_guard g(lock_);
    // With nobody listening no event will come, so there is nothing to wait for.
    if (socket_ < 0 || !busy_) return true;
    // During a loss, or until the messages posted up to relinked() are handled, the clients' view
    // may still lack events from before t.
    if (lossOpen_ || handled_ < relinkEnd_) return false;
    // Events come stamped in order: one stamped at or after t applied means every earlier one
    // is; messages are handled in the order posted, so the first one not handled yet tells.
    const bool read = appliedUpTo_ >= t || connectorCaughtUp();
    if (!read) return false;
    if (handled_ >= posted_) return true;
    // With 12 posted, 9 handled and t at 500, message 10 decides: stamped 510, everything before t
    // is handled; stamped 480, it is not. With a backlog of stampRing or more the stamps may be
    // overwritten, so the answer is no.
    return posted_ - handled_ < stampRing && stamps_[(handled_ + 1) % stampRing] >= t;
}

void LinuxBackend::Directory::applied(std::uint64_t kernelNanoseconds) {
    std::lock_guard g(lock_);
    appliedUpTo_ = std::max(appliedUpTo_, kernelNanoseconds);
}

// Waits in two stages under one limit: until the events queued before the call are read and
// applied, then until the messages they gave are handled. False means that the limit ran out
// first.
bool LinuxBackend::Directory::awaitHandled(std::chrono::duration<double> limit) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds joined into one count, the unit of the event stamps: 2 s and 5 ns
    // give 2000000005.
    const std::uint64_t start = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    std::unique_lock g(lock_);
    // First what the kernel reported before now: taken from the socket and applied. An
    // event stamped since was queued after them; with none, nothing may be left unread.
    while (socket_ >= 0 && busy_ && appliedUpTo_ < start && !connectorCaughtUp()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // The connector needs this lock to apply what it read, so sleeping with it held would stop
        // the very progress awaited. The loop's conditions are read again after relocking, as
        // listening may have ended meanwhile.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g.lock();
    }
    // Then its messages, handled.
    const std::uint64_t target = posted_;
    // The target was fixed beforehand, so messages posted from now on do not lengthen the wait.
    return handledChanged_.wait_until(g, end, [&] { return socket_ < 0 || handled_ >= target; });
}

void LinuxBackend::Directory::changed(pid_t pid) {
    std::lock_guard g(lock_);
    // Dropping the cached record is not enough: a reader may be at work on an older state of the
    // process. The pid is noted in the ring too, where remember() finds it and refuses that
    // reader's record.
    cache_.erase(pid);
    recent_[changes_ % recentChanges] = pid;
    ++changes_;
}

void LinuxBackend::Directory::relinked() {
    std::lock_guard g(lock_);
    // The loss is closed, but lastLoss_ stays, so lostWithin() goes on reporting it for its
    // window.
    lossOpen_ = false;
    // handledUpTo() and relinkHandled() answer no until every message posted up to here is
    // handled.
    relinkEnd_ = posted_;
}

bool LinuxBackend::Directory::relinkHandled() const {
    std::lock_guard g(lock_);
    return handled_ >= relinkEnd_;
}

// From here until relinked(), handledUpTo() and heldBefore() give no positive answer, since a
// missing fork, exec or exit could make it wrong.
void LinuxBackend::Directory::lost() {
    std::lock_guard g(lock_);
    lossOpen_ = true;
    lastLoss_ = std::chrono::steady_clock::now();
    cache_.clear();
    changes_ += recentChanges + 1;  // no record read before is kept
}

// To be read before a process is examined and then given to remember(), which uses it to tell
// whether the process changed in between.
std::uint64_t LinuxBackend::Directory::changes() const {
    std::lock_guard g(lock_);
    return changes_;
}

// Caches a record unless its process changed while it was read. With 40 on entry and 43 now, slots
// 40, 41 and 42 are searched for the pid. If more changes came than the ring holds, some are
// overwritten and the record is not kept.
void LinuxBackend::Directory::remember(const Process& process, std::uint64_t changesBefore) {
    std::lock_guard g(lock_);
    if (socket_ < 0 || changes_ - changesBefore > recentChanges) return;
    for (std::uint64_t n = changesBefore; n < changes_; ++n)
        if (recent_[n % recentChanges] == process.token.pid) return;
    // A full cache is emptied whole rather than sorted by age; the cost is only that records are
    // read again.
    if (cache_.size() >= cacheLimit) cache_.clear();
    cache_[process.token.pid] = process;
}

// An exec or exit that happened before this open is already in the connector's socket, being
// applied, or applied and posted to the clients: first whether every message posted is handled
// (what a client worked out about a process, what its program is, may otherwise still be from
// before its exec, where the program file's path did not change: an interpreter, say), then
// whether anything is unread, then whether the connector is between taking messages and
// applying them. The connector applies and posts under the lock held here.
const Process* LinuxBackend::Directory::cachedLocked(pid_t pid, bool confirmed) const {
    // Needs lock_ held, and the pointer returned is into cache_: it is valid only until the lock
    // is released, so callers copy or compare at once.
    if (socket_ < 0 || !busy_) return nullptr;
    auto it = cache_.find(pid);
    if (it == cache_.end()) return nullptr;
    if (handled_ < posted_) return nullptr;
    // Confirmed, the socket is polled, at the cost of a system call. Otherwise only busy_ is
    // looked at, and an exec still unread in the socket goes unnoticed.
    if (confirmed ? !connectorCaughtUp() : busy_->load()) return nullptr;
    return &it->second;
}

std::optional<Process> LinuxBackend::Directory::cached(pid_t pid) const {
    std::lock_guard g(lock_);
    if (const Process* p = cachedLocked(pid, true)) return *p;
    return std::nullopt;
}

// Spares the system call of cached(); confirms() can check the record afterwards, before something
// is decided on it.
std::optional<Process> LinuxBackend::Directory::cachedUnconfirmed(pid_t pid) const {
    std::lock_guard g(lock_);
    if (const Process* p = cachedLocked(pid, false)) return *p;
    return std::nullopt;
}

bool LinuxBackend::Directory::confirms(const Process& record) const {
    std::lock_guard g(lock_);
    const Process* p = cachedLocked(record.token.pid, true);
    // A change in between has dropped the cached record, which gives false; the comparison catches
    // one that was dropped and then replaced by a newer record.
    return p && *p == record;
}

namespace kernel {

std::optional<std::string> pathOfDescriptor(int fd) {
    // Looked up from our descriptor folder, opened once: one path component per call
    // instead of four (every open on a marked filesystem waits for this).
    static const int descriptors = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char link[PATH_MAX];
    char name[32];
    std::snprintf(name, sizeof name, "%d", fd);
    ssize_t n;
    // If the folder could not be opened, each call goes by the full path instead. The folder is
    // that of the process that opened it, as /proc/self is resolved at that moment.
    if (descriptors >= 0) {
        n = ::readlinkat(descriptors, name, link, sizeof link);
    } else {
        char full[64];
        std::snprintf(full, sizeof full, "/proc/self/fd/%d", fd);
        n = ::readlink(full, link, sizeof link);
    }
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return std::nullopt;
    // The length is given because readlink writes no terminating zero.
    return std::string(link, static_cast<std::size_t>(n));
}

void logLine(const LinuxBackend::Options& options, LogLevel level, const std::string& line) {
    // The line is passed as an argument and not as the format, so braces inside it are not taken
    // for placeholders.
    logLine(options, level, LogFields{}, "{}", {pub(line)});
}

void logLine(const LinuxBackend::Options& options, LogLevel level, std::string_view format,
             const std::vector<LogArg>& args) {
    logLine(options, level, LogFields{}, format, args);
}

void logLine(const LinuxBackend::Options& options, LogLevel level, const LogFields& fields, std::string_view format,
             const std::vector<LogArg>& args) {
    // A log function in the options takes over completely; the shared logger below, with its
    // prefix, serves only when there is none.
    if (options.log) {
        options.log(level, fields, format, args);
        return;
    }
    static const Logger logger("fr.quorrin.platform", "es");
    logger.log(level, fields, "[es] " + std::string(format), args);
}

// Takes ownership of `fd`, and a negative one just closes what is held. It must not be the
// descriptor already held, which is closed first.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// ---------------------------------------------------------------------------------------
// Delivery queue

DeliveryQueue::DeliveryQueue() : worker_([state = state_] { run(state); }) {}

DeliveryQueue::~DeliveryQueue() {
    stop();
    if (worker_.joinable()) {
        // The queue may be destroyed by one of its own tasks, and a thread cannot join itself. It
        // is let go instead: run() works on the shared State, which lives on with it.
        if (isCurrent()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
}

void DeliveryQueue::async(std::function<void()> task) {
    {
        std::lock_guard g(state_->lock);
        // After stop() a task is destroyed without being run, and the caller is not told.
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

// Drops the tasks not begun and waits for the one running, unless called from that very task: then
// the worker ends when the task returns. It can be called again, as the destructor does.
void DeliveryQueue::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard g(state_->lock);
        state_->stopping = true;
        dropped.swap(state_->tasks);
    }
    state_->ready.notify_all();
    dropped.clear();  // outside the lock: tasks may hold what they deliver
    if (!isCurrent() && worker_.joinable()) worker_.join();
}

void DeliveryQueue::run(const std::shared_ptr<State>& state) {
    keepPace();
    for (;;) {
        // Declared inside the loop, so what a task holds is released before the wait for the next
        // one.
        std::function<void()> task;
        {
            std::unique_lock g(state->lock);
            state->ready.wait(g, [&] { return state->stopping || !state->tasks.empty(); });
            // Checked before the tasks, so stopping wins over whatever is still queued.
            if (state->stopping) return;
            // Moved out and run without the lock, so a task may itself call async() or stop().
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        // A task that fails ends alone: the queue goes on with the next.
        try {
            task();
        } catch (const std::exception& e) {
            static const LinuxBackend::Options options{};
            logLine(options, LogLevel::error, std::string("tâche en échec sur la file des événements : ") + e.what());
        } catch (...) {
            static const LinuxBackend::Options options{};
            logLine(options, LogLevel::error, "tâche en échec sur la file des événements");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Selection

bool Selection::selectsPath(std::string_view path) const {
    // Without inversion no path is selected, so a message that names target paths is not delivered
    // at all.
    if (!inverted) return false;
    // Both searches need sorted vectors; publish() fills them from a set and a map, which keep
    // that order.
    if (std::binary_search(literals.begin(), literals.end(), path, std::less<>())) return true;
    // Sorted prefixes: the greatest one not after the path is its longest selected prefix
    // when it is one; otherwise only the part both share can still hold a shorter one.
    std::string_view rest = path;
    // With prefixes /a and /a/b/c and the path /a/b/d, the greatest not after it is /a/b/c, which
    // is no prefix of it. Both share /a/b/, so the search starts again from there, finds /a and
    // succeeds.
    for (;;) {
        auto it = std::upper_bound(prefixes.begin(), prefixes.end(), rest, std::less<>());
        if (it == prefixes.begin()) return false;
        std::string_view candidate = *std::prev(it);
        // Compared by characters, not by path components: the prefix /a also selects /ab, while
        // /a/ does not.
        if (rest.starts_with(candidate)) return true;
        std::size_t shared = 0;
        while (shared < candidate.size() && shared < rest.size() && candidate[shared] == rest[shared]) ++shared;
        if (shared == rest.size()) return false;  // cannot happen: candidate <= rest
        // Strictly shorter on every turn, so the loop ends.
        rest = rest.substr(0, shared);
    }
}

// Matches by number alone, so a later holder of a reused pid counts as muted too; mutedProcess()
// also compares the pid version and tells the two apart.
bool Selection::mutedPid(pid_t pid) const {
    return std::any_of(muted.begin(), muted.end(), [&](const AuditToken& t) { return t.pid == pid; });
}

bool Selection::mutedProcess(const AuditToken& token) const {
    return std::any_of(muted.begin(), muted.end(), [&](const AuditToken& t) {
        return t.pid == token.pid && t.pidVersion == token.pidVersion;
    });
}

bool Selection::selects(const Message& m) const {
    if (!subscribed(m.type) || mutedProcess(m.process.token)) return false;
    const auto paths = targetPaths(m);
    // A message without a target path, whatever the path settings, passes on its type and process
    // alone.
    if (paths.empty()) return true;
    // One selected path is enough when a message names several.
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return selectsPath(p); });
}

// Finds the filesystem a path lies on, or would lie on: a path that does not exist yet is looked
// up at its nearest existing parent. For /data/new/x with only /data present, the tries are
// /data/new/x, /data/new, then /data.
std::optional<Filesystem> filesystemOf(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string at = path;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        // Only a missing component sends the search upwards; another error, such as a refused
        // access, leaves the filesystem unknown.
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        auto slash = at.find_last_of('/');
        if (at == "/") return std::nullopt;
        // A slash at position 0 is the root itself: /data becomes / and not an empty string.
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    struct statfs sfs {};
    if (::statfs(at.c_str(), &sfs) != 0) return std::nullopt;
    Filesystem fs;
    fs.device = st.st_dev;
    // The existing parent that was found, not the path asked for.
    fs.path = at;
    std::uint64_t id = 0;
    // The identifier is an opaque structure whose bytes are copied as they are; the check stops
    // the build if its size ever differs from the integer's.
    static_assert(sizeof(sfs.f_fsid) == sizeof(id));
    std::memcpy(&id, &sfs.f_fsid, sizeof id);
    fs.fsid = id;
    return fs;
}

// ---------------------------------------------------------------------------------------
// Channel core

void ChannelCore::post(MessagePtr message, std::function<void(bool handed)> after) {
    // `after` is called with false when nothing was delivered. If the queue is stopped before the
    // task runs, `after` is destroyed without being called, so what it holds must let go by
    // itself.
    if (!isOpen()) {
        if (after) after(false);
        return;
    }
    // Keeps the core alive while the message waits. The last reference may then end with the task,
    // on the queue's own thread, which is the case ~DeliveryQueue() detaches for.
    auto self = shared_from_this();
    queue.async([self, message = std::move(message), after = std::move(after)] {
        // A handler that fails still lets `after` run: what it holds is let go as unanswered.
        bool handed = true;
        try {
            // If this throws, `handed` stays true, as for a message the handler received.
            handed = self->deliverNow(message);
        } catch (const std::exception& e) {
            self->log(LogLevel::error, std::string("gestionnaire en échec : ") + e.what());
        } catch (...) {
            self->log(LogLevel::error, "gestionnaire en échec");
        }
        if (after) after(handed);
    });
}

bool ChannelCore::deliverNow(const MessagePtr& message) {
    if (!isOpen()) return false;
    // Judged at delivery and not when posted, so muting a process or path also applies to messages
    // already waiting.
    if (!selection()->selects(*message)) return false;
    deliver_(message);
    // Closed while the handler ran (before it could retain the message, say): nobody is left
    // to answer it, as for any message still waiting when the client closed.
    return isOpen();
}

// Writes the verdict for one held access to the fanotify group; until that succeeds the accessing
// process stays blocked. Returns whether the kernel took it.
bool ChannelCore::answer(int group, int fd, Answer answer, pid_t process, std::string_view path, bool closeAfter) {
    fanotify_response r{};
    r.fd = fd;
    r.response = answer.allows() ? FAN_ALLOW : FAN_DENY;
    bool written = false;
    for (;;) {
        const ssize_t n = ::write(group, &r, sizeof r);
        // Interrupted before anything was written: tried again, as giving up would leave the
        // access waiting.
        if (n < 0 && errno == EINTR) continue;
        written = n == static_cast<ssize_t>(sizeof r);
        break;
    }
    // Closed only after the write, because the kernel knows the waiting access by this number, and
    // closed even when the write failed.
    if (closeAfter) ::close(fd);
    if (written) counted(answer, process, path);
    return written;
}

// Answers accesses held for a program whose descriptor numbers are not known here: each possible
// number is offered to the group, and the kernel accepts only those it is waiting on. The result
// is how many were accepted.
std::size_t ChannelCore::answerLeftByEarlierInstance(int group, Answer answer) {
    rlimit limit{};
    // Capped at 1048576, which bounds the loop and also covers an unlimited setting that would not
    // fit an int; 1024 is used if the limit cannot be read.
    const int numbers = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                            ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 20))
                            : 1024;
    std::size_t answered = 0;
    // Numbers of that program's, not this one's: none is closed here.
    for (int number = 0; number < numbers; ++number)
        if (this->answer(group, number, answer, 0, {}, false)) ++answered;
    return answered;
}

void ChannelCore::counted(Answer answer, pid_t process, std::string_view path) {
    const auto i = static_cast<std::size_t>(answer.reason());
    if (i >= answerReasonCount) return;
    // Each reason has two neighbouring counters, allowed then refused: a refusal for reason 3 goes
    // to slot 7.
    answers_[i * 2 + (answer.allows() ? 0 : 1)].fetch_add(1, std::memory_order_relaxed);
    // The plain read spares most answers the exchange and the lock; the exchange then lets a
    // single thread through to store the sample.
    if (sampled_[i].load(std::memory_order_relaxed) || sampled_[i].exchange(true)) return;
    std::lock_guard g(samplesLock_);
    samples_[i] = AnswerSample{answer.allows(), process, std::string(path)};
}

// The counters are totals and are not reset, while the sample of each reason is handed out once.
std::vector<AnswerCount> ChannelCore::answerCounts() {
    std::vector<AnswerCount> out;
    std::lock_guard g(samplesLock_);
    for (std::size_t i = 0; i < answerReasonCount; ++i) {
        const std::uint64_t allowed = answers_[i * 2].load(std::memory_order_relaxed);
        const std::uint64_t refused = answers_[i * 2 + 1].load(std::memory_order_relaxed);
        std::optional<AnswerSample> first;
        // Taking the sample rearms the flag, so the next answer for that reason is sampled.
        // `first` stays empty when none came since the last call.
        if (sampled_[i].load()) {
            first.swap(samples_[i]);
            sampled_[i].store(false);
        }
        if (!allowed && !refused) continue;
        auto& c = out.emplace_back();
        c.reason = static_cast<AnswerReason>(i);
        c.allowed = allowed;
        c.refused = refused;
        c.first.swap(first);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Channel

namespace {

// The types that make subscribe() create the file notification source; processTypes() does the
// same for the process connector.
const std::set<EventType>& fileTypes() {
    static const std::set<EventType> t = {EventType::notifyCreate, EventType::notifyClose, EventType::notifyRename,
                                          EventType::notifyUnlink};
    return t;
}
const std::set<EventType>& processTypes() {
    static const std::set<EventType> t = {EventType::notifyExec, EventType::notifyFork, EventType::notifyExit,
                                          EventType::notifyTrace};
    return t;
}

bool any(const std::vector<EventType>& types, const std::set<EventType>& of) {
    return std::any_of(types.begin(), types.end(), [&](EventType t) { return of.contains(t); });
}

// One client's channel. Each setting is changed under lock_ and then published as a whole new
// Selection, so delivery does not wait for a change in progress. Answers go through authView_
// without that lock, so a handler can answer while filesystems are being marked.
class LinuxChannel final : public Channel {
public:
    explicit LinuxChannel(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
    ~LinuxChannel() override { close(); }

    // Creates each source the first time a type needs it. On failure the call returns false and
    // adds no subscription, but a source already made stays: if files work and the connector does
    // not, files_ is kept for a later call.
    bool subscribe(const std::vector<EventType>& types) override {
        std::lock_guard g(lock_);
        if (closed_) return false;
        std::string error;
        if (any(types, fileTypes()) && !files_) {
            files_ = makeNotificationSource(core_, error);
            if (!files_) return failed("événements de fichiers", error);
            // The source learns the folders before it is marked, so they are already known to it
            // when its first events arrive.
            files_->follow(followed_);
            markAll(*files_);
        }
        if (any(types, processTypes()) && !processes_) {
            processes_ = makeConnectorSource(core_, error);
            if (!processes_) return failed("événements de processus", error);
        }
        // Only authOpen brings up the permission source. Answers to renames, creations and
        // removals go through that same source, so they depend on it too.
        if (std::find(types.begin(), types.end(), EventType::authOpen) != types.end() && !auth_) {
            auto source = makePermissionSource(core_, error);
            if (!source) return failed("autorisations d'ouverture", error);
            if (quietWatch_) source->setQuietWatch(*quietWatch_);
            if (toolCode_) source->holdToolCode(*toolCode_);
            source->follow(followed_);
            markAll(*source);
            auth_ = std::move(source);
            // Set last, when the source is configured and stored: respond() reads this pointer
            // without the lock and must not find a half-prepared source.
            authView_.store(auth_.get());
        }
        // Added once every source needed exists. Events that arrive earlier, of a type not yet
        // subscribed, are turned away by selects().
        subscriptions_.insert(types.begin(), types.end());
        publish();
        return true;
    }

    bool muteProcess(const AuditToken& token) override {
        std::lock_guard g(lock_);
        if (closed_) return false;
        // Tokens are only ever added: nothing in this class takes one out again.
        muted_.push_back(token);
        publish();
        return true;
    }

    bool invertTargetPathMuting() override {
        std::lock_guard g(lock_);
        if (closed_) return false;
        inverted_ = true;
        // Published before marking, so the first events of a newly marked filesystem already meet
        // the inverted Selection. Until inversion, refreshMarks() marks nothing.
        publish();
        refreshMarks();
        return true;
    }

    bool mutePath(const std::string& path, MutePathType type) override {
        return changePaths({path}, {}, type).empty();
    }

    bool unmutePath(const std::string& path, MutePathType type) override {
        std::lock_guard g(lock_);
        if (closed_) return false;
        if (type == MutePathType::targetPrefix) {
            // A path that was not selected gives false and changes nothing.
            if (prefixes_.erase(path) == 0) return false;
        } else if (literals_.erase(path) == 0) {
            return false;
        }
        publish();
        // Only folders decide which filesystems are marked, so an exact path needs no new marking
        // pass.
        if (type == MutePathType::targetPrefix) refreshMarks();
        return true;
    }

    // One publication and one marking pass for the whole change. The filesystems of new
    // folders are looked up before the lock; a folder whose filesystem cannot be marked is
    // left out (released), so no later change tries it again.
    std::vector<std::string> changePaths(const std::vector<std::string>& add, const std::vector<std::string>& remove,
                                         MutePathType type) override {
        std::vector<std::pair<std::string, std::optional<Filesystem>>> found;
        if (type == MutePathType::targetPrefix) {
            found.reserve(add.size());
            for (const auto& p : add) found.emplace_back(p, filesystemOf(p));
        }
        std::lock_guard g(lock_);
        if (closed_) return add;
        std::vector<std::string> failed;
        // Exact paths need no filesystem and cannot fail. Removals go first, here and for folders
        // below, so a path in both lists ends up selected.
        if (type == MutePathType::targetLiteral) {
            for (const auto& p : remove) literals_.erase(p);
            literals_.insert(add.begin(), add.end());
            publish();
            return failed;
        }
        for (const auto& p : remove) prefixes_.erase(p);
        for (auto& [p, fs] : found) {
            if (!fs) {
                failed.push_back(p);
                // A folder selected earlier is released as well if its filesystem can no longer be
                // found.
                prefixes_.erase(p);
                continue;
            }
            prefixes_.insert_or_assign(p, *fs);
        }
        refreshMarks();
        if (hasSources()) {
            for (auto& [p, fs] : found) {
                // A folder counts as failed when its device is not among the marked ones. Once a
                // file source exists, inversion must already be on: without it nothing is marked,
                // and every new folder would come back as failed.
                if (!fs || marked_.contains(fs->device)) continue;
                failed.push_back(p);
                prefixes_.erase(p);
            }
        }
        // Published after the marking pass, so the Selection does not name a folder that was just
        // released.
        publish();
        return failed;
    }

    bool unmuteAllTargetPaths() override {
        std::lock_guard g(lock_);
        if (closed_) return false;
        prefixes_.clear();
        literals_.clear();
        publish();
        refreshMarks();
        return true;
    }

    void setQuickJudge(QuickJudge judge) override {
        std::lock_guard g(lock_);
        if (closed_) return;
        // Shared and constant, so a Selection in use keeps its judge alive when another replaces
        // it. An empty judge is stored as none.
        quick_ = judge ? std::make_shared<const QuickJudge>(std::move(judge)) : nullptr;
        publish();
    }

    void setQuickProcessJudge(QuickProcessJudge judge) override {
        std::lock_guard g(lock_);
        if (closed_) return;
        quickProcess_ = judge ? std::make_shared<const QuickProcessJudge>(std::move(judge)) : nullptr;
        publish();
    }

    void setDefaultJudge(DefaultJudge judge) override {
        std::lock_guard g(lock_);
        if (closed_) return;
        unjudged_ = judge ? std::make_shared<const DefaultJudge>(std::move(judge)) : nullptr;
        publish();
    }

    // fanotify keeps no answers: there is nothing to clear.
    bool clearCache() override {
        std::lock_guard g(lock_);
        return !closed_;
    }

    // Opens are answered to the kernel; renames, creations and removals, reported after the
    // fact, are undone when refused.
    RespondResult respond(const Message& message, Answer answer) override {
        // The two refusals differ: an authorisation type this channel does not hold is reported as
        // not found, a plain notification as the wrong type of event.
        if (message.type != EventType::authOpen && !afterTheFact(message.type))
            return isAuthorisation(message.type) ? RespondResult::errNotFound : RespondResult::errEventType;
        auto* auth = authView_.load();
        return auth ? auth->answer(message.id, answer) : RespondResult::errNotFound;
    }

    bool extendDeadline(const Message& message, MonoTime until) override {
        if (message.type != EventType::authOpen && !afterTheFact(message.type)) return false;
        auto* auth = authView_.load();
        return auth && auth->extend(message.id, until);
    }

    bool noteHeld(const Message& message, std::string note) override {
        if (message.type != EventType::authOpen && !afterTheFact(message.type)) return false;
        auto* auth = authView_.load();
        return auth && auth->note(message.id, std::move(note));
    }
    std::vector<LeftByEarlierInstance> takeLeftByEarlierInstance() override {
        return core_->takeLeftByEarlierInstance();
    }

    std::vector<AnswerCount> answerCounts() override { return core_->answerCounts(); }

    void setQuietWatch(QuietWatch watch) override {
        std::lock_guard g(lock_);
        // Kept as well as passed on, so it can be set before or after the permission source
        // exists; subscribe() gives it to a new one. holdToolCode() works the same way.
        quietWatch_ = watch;
        if (auth_) auth_->setQuietWatch(std::move(watch));
    }
    QuietState setQuiet(QuietState wanted) override {
        auto* auth = authView_.load();
        return auth ? auth->setQuiet(wanted) : QuietState::unavailable;
    }
    QuietState quietState() const override {
        auto* auth = authView_.load();
        return auth ? auth->quietState() : QuietState::unavailable;
    }
    QuietState resumeQuiet(std::uint64_t lastLift) override {
        auto* auth = authView_.load();
        return auth ? auth->resumeQuiet(lastLift) : QuietState::unavailable;
    }
    bool executionsKept() const override {
        auto* auth = authView_.load();
        return auth && auth->executionsKept();
    }
    void resumeKeptGroups() override {
        if (auto* auth = authView_.load()) auth->resumeKeptGroups();
    }
    void holdToolCode(const std::vector<std::string>& files) override {
        std::lock_guard g(lock_);
        toolCode_ = files;
        if (auth_) auth_->holdToolCode(files);
    }

    void retain(const Message& message) override {
        if (message.type != EventType::authOpen && !afterTheFact(message.type)) return;
        if (auto* auth = authView_.load()) auth->retain(message.id);
    }

    void release(const Message& message) override {
        if (message.type != EventType::authOpen && !afterTheFact(message.type)) return;
        if (auto* auth = authView_.load()) auth->release(message.id);
    }

    void close() override {
        {
            std::lock_guard g(lock_);
            if (closed_) return;
            // Set under the lock, so a second call returns and no later subscribe() can add a
            // source. The lock is then released: stopping the queue waits for the running handler,
            // which may itself be calling a method that needs it.
            closed_ = true;
        }
        // First of the three steps: from here post() and deliverNow() hand nothing more to the
        // client.
        core_->markClosed();
        // The sources stop reading; the permission source allows what still waits.
        for (Source* s : {static_cast<Source*>(auth_.get()), files_.get(), processes_.get()})
            if (s) s->stop();
        // Last, since the sources post to this queue until they are stopped.
        core_->queue.stop();
    }

private:
    static bool afterTheFact(EventType type) {
        return type == EventType::authRename || type == EventType::authCreate || type == EventType::authUnlink;
    }

    bool failed(const char* what, const std::string& error) {
        core_->log(LogLevel::error, std::string(what) + " indisponibles : " + error);
        return false;
    }

    // The process source is not counted, as it is given no folders and no marks.
    bool hasSources() const { return files_ || auth_; }

    // Needs lock_ held. Builds a new Selection from all the fields instead of altering the current
    // one, which the worker may be reading.
    void publish() {
        auto s = std::make_shared<Selection>();
        s->subscriptions = subscriptions_;
        s->inverted = inverted_;
        s->prefixes.reserve(prefixes_.size());
        for (const auto& [p, _] : prefixes_) s->prefixes.push_back(p);
        s->literals.assign(literals_.begin(), literals_.end());
        s->muted = muted_;
        s->quick = quick_;
        s->quickProcess = quickProcess_;
        s->unjudged = unjudged_;
        // The sources are told only when the list of folders differs from the last one given, and
        // before the new Selection takes effect.
        if (hasSources() && s->prefixes != followed_) {
            followed_ = s->prefixes;
            for (Source* source : {static_cast<Source*>(files_.get()), static_cast<Source*>(auth_.get())})
                if (source) source->follow(followed_);
        }
        core_->setSelection(std::move(s));
    }

    bool markOn(Source& source, const Filesystem& fs) {
        if (source.mark(fs)) return true;
        core_->log(LogLevel::error, std::string("marquage d'un système de fichiers impossible : ") + std::strerror(errno));
        return false;
    }

    // A new source: the filesystems are marked again on every source.
    void markAll(Source& added) {
        for (const auto& [_, fs] : marked_)
            for (Source* s : {static_cast<Source*>(files_.get()), static_cast<Source*>(auth_.get())})
                if (s && s != &added) s->unmark(fs);
        marked_.clear();
        // Lets refreshMarks() reach a source that is not stored in a field yet, as the permission
        // source is at this point.
        pendingSource_ = &added;
        refreshMarks();
        pendingSource_ = nullptr;
    }

    // Marks the filesystems of the selected folders and unmarks the others. Folders are
    // selected by prefix; exact paths (the folders above a protected one) need no mark of
    // their own: the only access fanotify holds is an open, and opening a folder never
    // writes it.
    void refreshMarks() {
        std::map<dev_t, Filesystem> wanted;
        if (inverted_) {
            // Keyed by device: /srv/a and /srv/b on the same filesystem need one mark, and the
            // first entry found is used.
            for (const auto& [_, fs] : prefixes_) wanted.emplace(fs.device, fs);
        }
        std::vector<Source*> sources;
        // A file source being added is both stored and pending, so duplicates are dropped;
        // otherwise it would be marked twice.
        for (Source* s : {static_cast<Source*>(files_.get()), static_cast<Source*>(auth_.get()), pendingSource_})
            if (s && std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        if (sources.empty()) {
            // Without a source this only records what is wanted; markAll() empties it before the
            // first source is really marked.
            marked_ = std::move(wanted);
            return;
        }
        for (auto it = marked_.begin(); it != marked_.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            for (Source* s : sources) s->unmark(it->second);
            it = marked_.erase(it);
        }
        for (auto& [device, fs] : wanted) {
            if (marked_.contains(device)) continue;
            std::vector<Source*> done;
            bool ok = true;
            for (Source* s : sources) {
                if (!markOn(*s, fs)) {
                    ok = false;
                    break;
                }
                done.push_back(s);
            }
            if (ok) {
                marked_.emplace(device, fs);
            } else {
                // All sources or none: a mark that fails on one is undone on those before it,
                // which keeps marked_ true. The device is not recorded, so it is tried again at
                // the next pass if a folder on it is still selected.
                for (Source* s : done) s->unmark(fs);
            }
        }
    }

    std::shared_ptr<ChannelCore> core_;
    // Guards the fields below; held while marking, never by the reading threads or answers.
    std::mutex lock_;
    bool closed_ = false;
    std::set<EventType> subscriptions_;
    // Once set it stays set for the life of the channel.
    bool inverted_ = false;
    // Selected folders with the filesystem each lies on (looked up once, when selected).
    std::map<std::string, Filesystem> prefixes_;
    std::set<std::string> literals_;
    std::vector<AuditToken> muted_;
    std::shared_ptr<const QuickJudge> quick_;
    std::shared_ptr<const QuickProcessJudge> quickProcess_;
    std::shared_ptr<const DefaultJudge> unjudged_;
    std::optional<QuietWatch> quietWatch_;  // given to the permission source once there is one
    std::optional<std::vector<std::string>> toolCode_;  // the same
    std::vector<std::string> followed_;  // the folders the sources last followed
    std::map<dev_t, Filesystem> marked_;  // marked on every source
    Source* pendingSource_ = nullptr;     // a source being added (not stored yet)
    std::unique_ptr<Source> files_, processes_;
    std::unique_ptr<PermissionSource> auth_;
    // The permission source for answers, read without the lock (set once, lives as long
    // as the channel).
    std::atomic<PermissionSource*> authView_{nullptr};
};

}  // namespace
}  // namespace kernel

// ---------------------------------------------------------------------------------------
// Backend

LinuxBackend::Availability LinuxBackend::probe() {
    // Tries each facility for real and closes it at once, so the result reflects this kernel and
    // these rights. What is missing is collected in words for `reason`.
    Availability a;
    a.privileged = ::geteuid() == 0;
    std::vector<std::string> missing;
    if (!a.privileged) missing.emplace_back("pas lancé en root");
    // A kernel that does not know one of these flags refuses the call, so the flags are tested
    // along with fanotify itself.
    int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_DFID_NAME | FAN_REPORT_FID,
                             O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    a.notifications = fd >= 0;
    if (fd >= 0) {
        ::close(fd);
    } else {
        missing.push_back(std::string("fanotify (notifications) : ") + std::strerror(errno));
    }
    // Permission events need this class or a higher one, hence a second try apart from the first;
    // FAN_REPORT_TID asks for the thread that made the access.
    fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    a.permissions = fd >= 0;
    if (fd >= 0) {
        ::close(fd);
    } else {
        missing.push_back(std::string("fanotify (autorisations) : ") + std::strerror(errno));
    }
    fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        // Opening the socket proves little: it is joining the process events group, done by this
        // bind, that shows whether events can be received.
        a.connector = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!a.connector) missing.push_back(std::string("connecteur de processus : ") + std::strerror(errno));
        ::close(fd);
        // The kernel reports processes to listeners of the initial PID namespace only (and
        // by its pids): in a container with a namespace of its own, a tool is known from
        // /proc alone, while its processes live.
        if (a.connector && !kernel::connectorReportsOwnProcesses()) {
            a.connector = false;
            missing.emplace_back("connecteur de processus : muet hors de l'espace de noms de processus initial "
                                 "(un conteneur) ; les outils IA ne sont reconnus que par /proc");
        }
    } else {
        missing.push_back(std::string("connecteur de processus : ") + std::strerror(errno));
    }
    // Puts the separator before each entry but the first: two entries A and B give "A ; B", and
    // none leave the reason empty.
    for (std::size_t i = 0; i < missing.size(); ++i) a.reason += (i ? " ; " : "") + missing[i];
    return a;
}

std::shared_ptr<LinuxBackend> LinuxBackend::make() { return make(Options{}); }

std::shared_ptr<LinuxBackend> LinuxBackend::make(Options options) {
    // The backend must belong to a shared_ptr, because open() calls shared_from_this(), which
    // throws otherwise.
    return std::make_shared<LinuxBackend>(std::move(options));
}

LinuxBackend::LinuxBackend(Options options) : options_(std::move(options)), directory_(std::make_unique<Directory>()) {
    if (!options_.processes) options_.processes = ProcessInfo::live();
    // A shorter deadline, zero or negative included, is raised to one second.
    if (options_.authDeadline < Seconds(1)) options_.authDeadline = Seconds(1);
    // Moved out so that kept_ alone owns these descriptors; the list in the options is then
    // cleared, as a moved-from one has no defined content.
    kept_ = std::move(options_.keptGroups);
    options_.keptGroups.clear();
}

LinuxBackend::~LinuxBackend() {
    // Groups nobody took (no permission source was made): closing them lets their accesses
    // through, as the store's own close would.
    for (const auto& group : kept_) {
        ::close(group.fd);
        if (options_.forgetKeptGroup) options_.forgetKeptGroup(group.name);
    }
}

std::vector<LinuxBackend::Options::KeptGroup> LinuxBackend::takeKeptGroups() {
    std::lock_guard g(keptLock_);
    // Leaves the list empty: the caller now owns the descriptors, a second call gets none, and the
    // destructor closes none of them.
    return std::exchange(kept_, {});
}

std::expected<std::unique_ptr<Channel>, NewClientResult> LinuxBackend::open(Deliver deliver) {
    if (::geteuid() != 0) return std::unexpected(NewClientResult::errNotPrivileged);
    if (!deliver) return std::unexpected(NewClientResult::errInvalidArgument);
    auto core = std::make_shared<kernel::ChannelCore>(shared_from_this(), std::move(deliver));
    return std::make_unique<kernel::LinuxChannel>(std::move(core));
}

bool LinuxBackend::awaitProcessEvents(std::chrono::duration<double> limit) {
    return directory_->awaitHandled(limit);
}

bool LinuxBackend::Directory::awaitHandledUpTo(MonoTime at, std::chrono::duration<double> limit) const {
    // A default instant means now, fixed once here so that the target does not move while waiting.
    if (at == MonoTime{}) at = std::chrono::steady_clock::now();
    const auto ns = static_cast<std::uint64_t>(
        std::max<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(), 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    // Checked at intervals, as part of the progress, events being read and applied, wakes nobody.
    // The check comes before the limit, so a limit of zero still gets one honest look.
    while (!handledUpTo(ns)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool LinuxBackend::processSeenEnded(pid_t pid, MonoTime by, std::chrono::duration<double> lossless) {
    // As in the two methods below, an instant left at its default stands for the present.
    if (by == MonoTime{}) by = std::chrono::steady_clock::now();
    return directory_->sawEnded(pid, by, std::chrono::duration_cast<std::chrono::steady_clock::duration>(lossless));
}

bool LinuxBackend::processEventsLostWithin(MonoTime by, std::chrono::duration<double> window) {
    if (by == MonoTime{}) by = std::chrono::steady_clock::now();
    return directory_->lostWithin(by, std::chrono::duration_cast<std::chrono::steady_clock::duration>(window));
}

bool LinuxBackend::processEventsHandledUpTo(MonoTime instant) {
    if (instant == MonoTime{}) instant = std::chrono::steady_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
    // An instant before the clock's start is taken as 0, since the stamps it is compared with are
    // unsigned.
    return directory_->handledUpTo(static_cast<std::uint64_t>(std::max<long long>(ns, 0)));
}

std::optional<AuditToken> LinuxBackend::ownAuditToken() {
    kernel::ProcessReader reader(options_.processes);
    // Read in the same way as another process would be, so the token carries the pid version that
    // muteProcess() matches on. Without a readable record there is no token.
    auto self = reader.process(::getpid());
    if (!self) return std::nullopt;
    return self->token;
}

}  // namespace quorrin::es
