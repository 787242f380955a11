#pragma once
// Internals of the Linux event source: a channel's shared state (subscriptions, muting,
// selected paths and the filesystems they lie on), its serial delivery queue, and the
// three kernel sources a channel may run. Not for use outside extension/Kernel/linux.
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extension/Kernel/linux/Fd.hpp"
#include "extension/Kernel/linux/HeldLedger.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"
#include "extension/Kernel/linux/Pace.hpp"
#include "extension/Kernel/linux/ProcessReader.hpp"

namespace quorrin::es {

// Processes seen lately by a process connector, ended ones kept for a while, so that a
// file event read after its process ended still names it.
class LinuxBackend::Directory {
public:
    static constexpr double keepAfterExit = 30;  // seconds

    // `forkedAt`: the kernel time stamp of the fork that reported it (0: not reported by
    // one); a process put again (its exec) keeps the one it had.
    void put(const Process& process, std::uint64_t forkedAt = 0);
    void exited(pid_t pid, MonoTime at);
    void setEffectiveUID(pid_t pid, uid_t uid);
    std::optional<Process> find(pid_t pid) const;
    void prune(MonoTime now);

    // Records of running processes kept for the authorisation path, so that a process's
    // /proc files are read once, not for every open. A record is given out only while a
    // process connector reports every exec, exit and change of user (each drops the
    // process's record) and has nothing left unread that could still drop it.
    //
    // The connector's side: `listening` while it reads (its socket, and a flag it holds
    // up from taking messages until they are applied); `changed` for each exec, exit, fork
    // or change of user; `lost` when messages were lost.
    void listening(int socket, const std::atomic<bool>* busy);
    void notListening();
    void changed(pid_t pid);
    void lost();
    // Whether the last process to hold `pid` is known ended, the connector listening since
    // before `by` and having lost nothing for `lossless` before it.
    bool sawEnded(pid_t pid, MonoTime by, std::chrono::steady_clock::duration lossless) const;
    // Whether the connector was not listening at some time within `window` before `by`, or
    // lost messages then.
    bool lostWithin(MonoTime by, std::chrono::steady_clock::duration window) const;

    // Executions the group of executions held (QuietGate), each noted while its process
    // waited, with what it executed: a process that ends before the connector reads its
    // exec is still named by what it ran. `at`: the kernel time (monotonic) at which it was
    // noted, before it was let through, so before its exec is reported.
    struct HeldExecution {
        std::uint64_t at = 0;
        std::string program;
        // Whether it could start an AI tool's run, its arguments told or not (an interpreter
        // whose arguments start none could not): what it runs can then be told only while it
        // runs. (Its arguments are not kept: a user's long command lines would be, for every
        // short process, for as long as an ended one is.)
        bool mayStartRun = true;
        // The tool whose run it started, judged while it waited (its process put in the run's
        // group then).
        std::optional<std::string> runStarted{};
    };
    void held(pid_t pid, HeldExecution execution);
    // The last execution of `pid` held after its fork or its last exec the connector read,
    // and before `reportedAt` (the kernel time stamp of the exec being read): nothing where
    // neither was read, or none was held then.
    std::optional<HeldExecution> heldBefore(pid_t pid, std::uint64_t reportedAt) const;
    // The connector read an exec of `pid` stamped `stamp`.
    void executed(pid_t pid, std::uint64_t stamp);
    static constexpr std::size_t heldLimit = 16384;  // processes whose executions are kept
    // A relink after lost events has posted its messages; whether they are all handled.
    // Until they are, no run is taken as known (handledUpTo answers false).
    void relinked();
    bool relinkHandled() const;
    // The reader's side: the count of changes now (read before /proc is), and the record
    // read, kept unless that process changed meanwhile (or too much changed to tell).
    std::uint64_t changes() const;
    void remember(const Process& process, std::uint64_t changesBefore);
    std::optional<Process> cached(pid_t pid) const;
    // The same without asking the kernel whether the connector left anything unread (a
    // zero-time poll of its socket, the costliest step): the record may be from before an
    // exec, exit or change of user the connector has not read yet. Fit only to refuse a
    // process of an AI tool's run, which none of those takes out of its run; anything let
    // through on it is first confirmed.
    std::optional<Process> cachedUnconfirmed(pid_t pid) const;
    // Whether `record` is still the one cached() gives out now.
    bool confirms(const Process& record) const;
    static constexpr std::size_t cacheLimit = 16384;

    // Process messages the connector posted, and those whose handler has run: the
    // connector numbers each message before posting it, the channel's queue reports it
    // handled, and the connector says up to which kernel time stamp (monotonic clock) it
    // applied events. `awaitHandled` waits until what the kernel reported before the call
    // is applied (an event stamped later is applied, or nothing is unread) and every
    // message posted by then is handled (true), or `limit` passes (false). Nobody
    // listening: nothing to wait for.
    // `stamp`: the kernel time stamp of the event the message comes from.
    std::uint64_t posting(std::uint64_t stamp = 0);
    void handled(std::uint64_t number);
    void applied(std::uint64_t kernelNanoseconds);
    bool awaitHandled(std::chrono::duration<double> limit);
    // Without waiting: every event stamped before `kernelNanoseconds` is applied, and every
    // message posted for one of them handled.
    bool handledUpTo(std::uint64_t kernelNanoseconds) const;
    // Waits, at most `limit`, until handledUpTo(the instant `at`) (zero: now).
    bool awaitHandledUpTo(MonoTime at, std::chrono::duration<double> limit) const;

private:
    bool lostWithinLocked(MonoTime by, std::chrono::steady_clock::duration window) const;
    struct Entry {
        Process process;
        std::optional<MonoTime> exitedAt;
        std::uint64_t forkedAt = 0;
        std::uint64_t executedAt = 0;  // the last exec read
    };
    mutable std::mutex lock_;
    std::unordered_map<pid_t, Entry> entries_;
    std::unordered_map<pid_t, Process> cache_;  // guarded by lock_
    mutable std::mutex heldLock_;
    std::unordered_map<pid_t, std::deque<HeldExecution>> held_;  // heldLock_
    std::uint64_t changes_ = 0;
    static constexpr std::size_t recentChanges = 4096;
    std::vector<pid_t> recent_ = std::vector<pid_t>(recentChanges, 0);  // pid of change n at n % size
    int socket_ = -1;
    const std::atomic<bool>* busy_ = nullptr;
    std::uint64_t posted_ = 0, handled_ = 0, appliedUpTo_ = 0;  // guarded by lock_
    bool lossOpen_ = false;           // events lost, not relinked yet; lock_
    std::optional<MonoTime> listeningSince_, lastLoss_;  // lock_
    std::uint64_t relinkEnd_ = 0;     // the last message of the last relink; lock_
    static constexpr std::size_t stampRing = 4096;
    std::vector<std::uint64_t> stamps_ = std::vector<std::uint64_t>(stampRing, 0);  // of message n at n % size
    std::condition_variable handledChanged_;
    // Nothing unread on the connector's socket and nothing taken but not applied (lock held).
    bool connectorCaughtUp() const;
    // The cached record of `pid` while it may be given out (lock held); `confirmed`: with
    // the connector's socket polled.
    const Process* cachedLocked(pid_t pid, bool confirmed) const;
};

namespace kernel {

void logLine(const LinuxBackend::Options& options, LogLevel level, const std::string& line);
// A line of a template and its values: lines of one template fold together in the log.
void logLine(const LinuxBackend::Options& options, LogLevel level, std::string_view format,
             const std::vector<LogArg>& args);
// The same with the line's stable fields (LogFields): what readers and checks find it by,
// whatever its words.
void logLine(const LinuxBackend::Options& options, LogLevel level, const LogFields& fields, std::string_view format,
             const std::vector<LogArg>& args);

// One serial queue: a worker thread runs tasks in submission order.
class DeliveryQueue {
public:
    DeliveryQueue();
    ~DeliveryQueue();
    void async(std::function<void()> task);
    // Stops taking tasks, drops the pending ones and ends the worker; waits for it unless
    // called from the worker itself (which then ends after its current task).
    void stop();
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    // Shared with the worker, which keeps it: a task may destroy the queue's owner, and the
    // worker then finishes on this state, never on the destroyed queue.
    struct State {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread worker_;
};

// What a channel selects, as one immutable value that the reading threads share.
struct Selection {
    std::set<EventType> subscriptions;
    bool inverted = false;
    std::vector<std::string> prefixes;  // sorted
    std::vector<std::string> literals;  // sorted
    std::vector<AuditToken> muted;
    std::shared_ptr<const QuickJudge> quick;  // authorisations judged on the reading thread
    std::shared_ptr<const QuickProcessJudge> quickProcess;  // the same, by the process alone
    std::shared_ptr<const DefaultJudge> unjudged;  // authorisations answered unjudged
    // The answer to an authorisation of `process` left unjudged for `why`, as its row makes it
    // with the default judge's fact (a refusal without one).
    Answer answerUnjudged(pid_t process, AnswerReason why) const {
        return Answer::of(why, {.outsideEveryRun = unjudged && (*unjudged)(process, why)});
    }

    bool subscribed(EventType t) const { return subscriptions.contains(t); }
    // Whether a path is selected (inverted muting; never without inversion).
    bool selectsPath(std::string_view path) const;
    bool mutedPid(pid_t pid) const;
    bool mutedProcess(const AuditToken& token) const;
    // A muted process, or one the quick process judgement lets open any file.
    bool mayOpenAnyFile(const Process& process) const {
        return mutedProcess(process.token) || (quickProcess && (*quickProcess)(process));
    }
    // The same selection as the in-memory source's: subscription, muted process, target
    // paths (any selected one, with inverted muting).
    bool selects(const Message& message) const;
};

// A filesystem to mark: its device, a path on it, and its fanotify id.
struct Filesystem {
    dev_t device = 0;
    std::string path;  // the selected path, or its nearest existing parent
    std::uint64_t fsid = 0;
};
// The filesystem that holds a path (or, when the path does not exist yet, its nearest
// existing parent).
std::optional<Filesystem> filesystemOf(const std::string& path);

class ChannelCore;

// A kernel source of a channel. `mark`/`unmark` add or remove a filesystem.
class Source {
public:
    virtual ~Source() = default;
    virtual bool mark(const Filesystem& fs) = 0;
    virtual void unmark(const Filesystem& fs) = 0;
    // The selected folders (sorted), after each change, for a source that marks the folders
    // themselves rather than whole filesystems.
    virtual void follow(const std::vector<std::string>&) {}
    virtual void stop() = 0;
};

// Whether the kernel's process connector reports this program's processes under the pids it
// knows them by: a child made for the purpose is looked for among its reports (once, the
// answer kept). It does not in a PID namespace other than the initial one (a container).
bool connectorReportsOwnProcesses();

std::unique_ptr<Source> makeNotificationSource(const std::shared_ptr<ChannelCore>& core, std::string& error);
std::unique_ptr<Source> makeConnectorSource(const std::shared_ptr<ChannelCore>& core, std::string& error);

// The files of the selected folders by inode (ProtectedFiles.hpp), kept current by a
// notification group of its own on the marked filesystems; reports hard links made to them
// (notifyLink) when the channel subscribes to those.
class ProtectedFilesWatch : public Source {
public:
    // For the permission source's reading thread: the protected path of the opened file
    // `fd` (whose status is `st`) when it is a known one, whatever path reached it.
    virtual std::optional<std::string> protectedPathOf(int fd, const struct stat& st) = 0;
    // The same from the file's handle and mount alone, one call to the kernel: nothing when it
    // cannot be told that way (a kernel without unique mount ids, a file without a handle);
    // otherwise the protected path and whether it is a folder, or nothing inside for a file
    // not known.
    struct Known {
        std::string path;
        bool folder = false;
    };
    virtual std::optional<std::optional<Known>> protectedPathByHandle(int fd) = 0;
    virtual std::size_t known() const = 0;
    // Whether a whole filesystem is marked in the group of whole filesystems (or about to
    // be): an open there is then heard by both groups.
    virtual bool wholeMarked() const = 0;
    // While groups an earlier instance of this program kept (taken back from the service
    // manager) hold the protected files, the whole filesystems are not marked: the group of
    // whole filesystems goes with this program when it is killed, and its end would wait for
    // every access a kept group holds that pinned its mark, the next start never coming. Once
    // those groups go (`held` false), what is still wanted whole is marked.
    virtual void wholeHeldElsewhere(bool held) { (void)held; }
    // What fanotify cannot hold (a rename of a protected file or into a protected folder, a
    // creation in one, a removal) is delivered after the fact as an authorisation
    // (authRename, authCreate, authUnlink) that the handler answers like any other:
    // refused, the change is undone.
    // errNotFound when `id` is not such a message (or it was answered already); notUndone
    // when refused and the change could not be put back.
    virtual RespondResult answer(std::uint64_t id, Answer answer) = 0;
    // Moves the instant such a message is answered without judgement; false as answer's.
    virtual bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) = 0;
    virtual void retain(std::uint64_t id) = 0;
    virtual void release(std::uint64_t id) = 0;
    // Such a message waits for a question: written down with the handler's note in the
    // ledger given (keepUndosIn), so that a next start undoes and journals it should this
    // program end first. False as answer's.
    virtual bool note(std::uint64_t id, std::string text) {
        (void)id;
        (void)text;
        return false;
    }
    virtual void keepUndosIn(HeldLedger ledger) { (void)ledger; }
    // While the permission source is quiet (QuietGate), its ignore marks let every access
    // through, but each open and read of a marked file still walks that file's marks in the
    // kernel. `hush` (once quiet) takes the inode marks of the open and pre-content groups
    // away; `rouse` (before the ignore marks go) puts them back: the pre-content marks of
    // the known files at once, and, for the opens, a mark on each whole filesystem at once,
    // narrowed once the known folders and files are marked again (by handle, no walk).
    virtual void hush() {}
    virtual void rouse() {}
    // The open and pre-content groups outlive this program (kept for its next start): its
    // stop leaves their marks in place.
    virtual void keepMarksOnStop() {}
};
// `contentGroup` (a pre-content fanotify group, or -1) gets a mark on each known file, so that
// its reads, writes and truncations wait for the permission source. `openGroup` (the
// permission source's open group, or -1) gets a mark on each known folder and file, and
// `wholeGroup` (its group of whole filesystems, or -1) one on a whole filesystem until all of
// its selected folders are marked (see the source).
// `earlier`: the ledger entries of the changes an earlier instance left waiting for a
// question, undone at once (PendingUndos::undoLeftByEarlierInstance), their notes handed to
// `core` (leftByEarlierInstance).
std::unique_ptr<ProtectedFilesWatch> makeProtectedFilesWatch(const std::shared_ptr<ChannelCore>& core,
                                                             std::string& error, int contentGroup = -1,
                                                             int openGroup = -1, int wholeGroup = -1,
                                                             const std::vector<HeldLedger::Entry>& earlier = {});

// The permission source also answers and keeps the messages' lifetimes.
class PermissionSource : public Source {
public:
    virtual RespondResult answer(std::uint64_t id, Answer answer) = 0;
    // See Channel::extendDeadline.
    virtual bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) = 0;
    // See Channel::noteHeld.
    virtual bool note(std::uint64_t id, std::string text) {
        (void)id;
        (void)text;
        return false;
    }
    virtual void retain(std::uint64_t id) = 0;
    virtual void release(std::uint64_t id) = 0;
    // See QuietWatch (ESClient.hpp).
    virtual void setQuietWatch(QuietWatch) {}
    virtual QuietState setQuiet(QuietState) { return QuietState::unavailable; }
    virtual QuietState quietState() const { return QuietState::unavailable; }
    virtual QuietState resumeQuiet(std::uint64_t) { return quietState(); }
    virtual bool executionsKept() const { return false; }
    virtual void resumeKeptGroups() {}
    // See Channel::holdToolCode.
    virtual void holdToolCode(const std::vector<std::string>&) {}
};
std::unique_ptr<PermissionSource> makePermissionSource(const std::shared_ptr<ChannelCore>& core, std::string& error);

class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
public:
    ChannelCore(std::shared_ptr<LinuxBackend> backend, Backend::Deliver deliver)
        : backend(std::move(backend)), reader(this->backend->options().processes), deliver_(std::move(deliver)) {}

    std::shared_ptr<LinuxBackend> backend;
    ProcessReader reader;
    DeliveryQueue queue;

    const LinuxBackend::Options& options() const { return backend->options(); }
    void log(LogLevel level, const std::string& line) const { logLine(options(), level, line); }
    void log(LogLevel level, std::string_view format, const std::vector<LogArg>& args) const {
        logLine(options(), level, format, args);
    }
    void log(LogLevel level, const LogFields& fields, std::string_view format, const std::vector<LogArg>& args) const {
        logLine(options(), level, fields, format, args);
    }
    // A line of its own words, with its fields.
    void log(LogLevel level, const LogFields& fields, const std::string& line) const {
        logLine(options(), level, fields, "{}", {pub(line)});
    }

    std::shared_ptr<const Selection> selection() const {
        std::lock_guard g(selectionLock_);
        return selection_;
    }
    void setSelection(std::shared_ptr<const Selection> s) {
        std::lock_guard g(selectionLock_);
        selection_ = std::move(s);
    }
    // Queues a message for the handler, unless the channel is closed or no longer selects it;
    // `after` runs once it went by (handled or not), told what deliverNow said: whether a
    // rule still concerns the message.
    void post(MessagePtr message, std::function<void(bool handed)> after = nullptr);
    // Runs the handler for a message on the queue's thread (the caller is that thread).
    // False when no rule concerns the message any more: the channel closed before or while the
    // handler ran, or the message is no longer selected (Protection turned off meanwhile, say).
    bool deliverNow(const MessagePtr& message);
    bool isOpen() const { return open_.load(); }
    void markClosed() { open_.store(false); }

    std::uint64_t nextID() { return backend->nextMessageID(); }

    // The one writer of answers to the kernel: writes `answer` for the held event `fd` of
    // the fanotify group `group`, closes `fd` (unless `closeAfter` is false: a descriptor
    // number that is not this program's), and counts the answer under its reason, keeping the
    // first of each reason since the last summary with its process and file (`path`, where
    // known) for the summary's line. False when the kernel did not take it (nothing counted).
    // Called on the reading threads: no lock but for the first answer of a reason, no log.
    bool answer(int group, int fd, Answer answer, pid_t process = 0, std::string_view path = {},
                bool closeAfter = true);
    // What an earlier instance of this program read from a group it kept and left unanswered
    // waits there for good (the kernel matches an answer to its descriptor number, which went
    // with that program): `answer` for every number it could have had. How many were waiting.
    std::size_t answerLeftByEarlierInstance(int group, Answer answer);
    // The notes of the accesses an earlier instance held for a question, refused at this
    // start (HeldLedger): added by the permission source, taken by the channel's owner.
    void leftByEarlierInstance(std::string note, bool notUndone = false) {
        std::lock_guard g(leftLock_);
        left_.push_back({std::move(note), notUndone});
    }
    std::vector<LeftByEarlierInstance> takeLeftByEarlierInstance() {
        std::lock_guard g(leftLock_);
        return std::exchange(left_, {});
    }
    // Counts an answer given otherwise (an after-the-fact change undone or kept).
    void counted(Answer answer, pid_t process = 0, std::string_view path = {});
    // The answers so far, by reason, with the first of each since the last call (taken).
    std::vector<AnswerCount> answerCounts();

private:
    std::array<std::atomic<std::uint64_t>, answerReasonCount * 2> answers_{};
    std::array<std::atomic<bool>, answerReasonCount> sampled_{};  // a first answer is kept
    std::mutex samplesLock_;                                      // guards samples_
    std::array<std::optional<AnswerSample>, answerReasonCount> samples_{};
    std::mutex leftLock_;
    std::vector<LeftByEarlierInstance> left_;
    Backend::Deliver deliver_;
    std::atomic<bool> open_{true};
    mutable std::mutex selectionLock_;  // guards the pointer only
    std::shared_ptr<const Selection> selection_ = std::make_shared<Selection>();
};

// The path an open descriptor names now, through /proc/self/fd; nothing when unreadable.
std::optional<std::string> pathOfDescriptor(int fd);

// The one reader of a permission group: reads one batch of events from `group` into
// `buffer` and hands each event that holds an access (one with a descriptor) to `visit`,
// with a copy of its header; `visit` owes it an answer (ChannelCore::answer), which closes
// its descriptor. What read() gave: the bytes read, or 0 / -1 (errno set) when nothing was.
template <typename Visit>
ssize_t readHeldEvents(int group, char* buffer, std::size_t size, Visit&& visit) {
    const ssize_t n = ::read(group, buffer, size);
    if (n <= 0) return n;
    const char* at = buffer;
    std::size_t left = static_cast<std::size_t>(n);
    while (left >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata md;
        std::memcpy(&md, at, sizeof md);
        if (md.event_len < sizeof md || md.event_len > left) break;
        if (md.fd >= 0) visit(md);
        at += md.event_len;
        left -= md.event_len;
    }
    return n;
}

}  // namespace kernel
}  // namespace quorrin::es
