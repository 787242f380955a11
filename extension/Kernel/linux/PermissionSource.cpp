// Open authorisations from a fanotify permission group.
//
// Only the selected folders and the files known in them are marked (by the watch of the
// protected files), so that opens elsewhere never leave the kernel; a filesystem is marked
// whole only until they are, or where they cannot all be. Every open of a marked object
// waits until this source answers it, so the reading thread does as little as it can: it
// allows at once the opens of this process and those outside the selected paths, and hands
// the others to the channel's queue with a deadline.
// It never opens a file (a path is read back from /proc/self/fd, which is not on a marked
// filesystem), never logs, and takes only locks that are held for a few memory
// operations. Whatever gets no judgement — still unanswered at its deadline, past the
// bound of waiting accesses, failed in its handler or left unanswered by it — is answered
// by the channel's default judge (refused without one). Every answer, whoever gave it, is
// written by the channel's one writer (ChannelCore::answer) under its reason.
//
// A second group, of the pre-content class, has a mark on each protected file (the watch of
// the protected files puts them): a read or a write through a descriptor, and a truncation by
// path, wait for it too. They are judged as an open for reading and writing, so a descriptor
// an AI tool got without its own open being judged (inherited or passed to it) reads nothing,
// and `truncate` cannot empty the file; in Ask mode they are asked like an open (a "once"
// answer lets the same process through for a while). A descriptor opened before the file was
// marked is not held by the kernel: what is read through it is not judged.
// While a tool runs, every read of a protected file waits for this source, whoever reads: the
// kernel sends one pre-content event per read, and leaves an event out only by an ignore mark
// on the file, its mount or its filesystem, never by the process. The judgement of an open
// cannot stand for the reads that follow it: that same event is all the kernel gives of a
// truncation by path, and of a read through a descriptor that reached a tool's run without an
// open of its own (handed down at the tool's start, sent over a socket with SCM_RIGHTS, taken
// with pidfd_getfd: no listener hears the last two, they show only afterwards in /proc), and
// an ignore mark that spared the user's reads would spare those too. A read of an ordinary
// process is answered on the reading thread from the record at hand (about a microsecond); the
// rest of what it costs the reader is the kernel's round trip (the file opened for the event,
// and the wake-ups of this thread and of the reader).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <map>
#include <set>
#include <vector>
#include <unordered_map>
#include <cerrno>
#include <cstring>

#include "extension/Kernel/linux/GroupOrder.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/QuietGate.hpp"
#include "extension/System/ServiceStarter.hpp"

namespace quorrin::es::kernel {
namespace {

using Clock = std::chrono::steady_clock;

// A read, a write or a truncation of a marked file, before it happens (fanotify's
// pre-content class; the C library's header may not name it yet).
constexpr std::uint64_t kPreAccess = 0x00100000;


// The group an event came from, which its answer goes back to.
enum class From : std::uint8_t {
    opens,    // the marks of the protected folders and files
    whole,    // the marks of whole filesystems
    content,  // the pre-content group (a read, a write, a truncation)
    kept,     // an open group an earlier instance of this program kept (its marks, whatever they were)
};

// What the source shares with its threads and with the tasks it queues.
struct State {
    struct Pending {
        int fd = -1;  // the event's descriptor; closed once answered
        Clock::time_point deadline;
        pid_t tid = 0;
        pid_t process = 0;  // the thread's process
        From from = From::opens;
        std::string path;   // the protected path it is remembered under (see Answered)
        std::shared_ptr<const Fd> to;  // a kept group the answer goes to, instead of `from`'s
        std::string file;   // the protected path it is judged under
    };

    // An open of a file marked both whole and by itself waits for both groups, one after the
    // other: the second is given the first's answer, without a second judgement (a second
    // question, a second record). Keyed by thread and path; kept a moment only.
    struct Answered {
        From from;
        bool allow;
        Clock::time_point at;
    };
    static constexpr auto answerKept = std::chrono::seconds(1);
    static constexpr std::size_t answeredLimit = 4096;
    std::mutex answeredLock;
    std::unordered_map<std::string, Answered> answered;
    // When the group of whole filesystems last had an event, and when it last gave an answer
    // kept for the other group: only then (and a moment after) may an open of the other group
    // have waited for it first. The second group hears an open once the first has answered
    // it, which may be long after the first heard it (a question to the user), so the moment
    // counts from the answer. The other group's own answers do not count: once the whole
    // filesystem is no longer marked, its opens would keep the moment open for one another.
    std::atomic<Clock::rep> wholeSeen{0};
    std::atomic<Clock::rep> answerKeptAt{0};
    bool bothGroupsLately(From from) const {
        if (from == From::content) return false;
        if (from == From::whole || from == From::kept) return true;
        const auto now = Clock::now().time_since_epoch().count();
        const auto kept = std::chrono::duration_cast<Clock::duration>(answerKept).count();
        return now - wholeSeen.load(std::memory_order_relaxed) < kept ||
               now - answerKeptAt.load(std::memory_order_relaxed) < kept;
    }

    static std::string answeredKey(pid_t tid, const std::string& path) {
        return std::to_string(tid) + '\0' + path;
    }
    void remember(pid_t tid, const std::string& path, From from, bool allow) {
        if (from == From::content || path.empty()) return;
        const auto now = Clock::now();
        std::lock_guard g(answeredLock);
        if (answered.size() >= answeredLimit)
            std::erase_if(answered, [&](const auto& e) { return now - e.second.at > answerKept; });
        if (answered.size() >= answeredLimit) return;
        answered.insert_or_assign(answeredKey(tid, path), Answered{from, allow, now});
        if (from == From::whole || from == From::kept)
            answerKeptAt.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // The answer the other group gave this thread's open of `path` a moment ago, taken once.
    std::optional<bool> answeredByTheOther(pid_t tid, const std::string& path, From from) {
        if (from == From::content) return std::nullopt;
        std::lock_guard g(answeredLock);
        auto it = answered.find(answeredKey(tid, path));
        if (it == answered.end()) return std::nullopt;
        const Answered a = it->second;
        if (a.from == from || Clock::now() - a.at > answerKept) return std::nullopt;
        answered.erase(it);
        return a.allow;
    }

    // How many accesses may wait for the handler: of one process, and in all. Past either,
    // an access is answered at once as one left unjudged (refused for a tool's run or a
    // process whose run is not known), so that no process can fill the queue for others
    // nor grow it without end.
    static constexpr std::size_t perProcessLimit = 256;
    static constexpr std::size_t pendingLimit = 8192;

    Fd group;
    // The marks of whole filesystems, in a group of their own: the kernel lets an open pass a
    // group unheard while one of that group's marks on it is being removed, so the mark lifted
    // once the protected folders are marked must not share a group with theirs.
    Fd whole;
    Fd content;  // the pre-content group; none where the kernel has no such class
    Fd wake;     // eventfd that ends the reading thread
    Fd rescan;   // eventfd: the kept groups changed, the reading thread polls anew
    // The three groups above are kept by the service manager for the next start: a stop
    // leaves them loud and marked, with what waits unanswered.
    bool kept = false;

    std::mutex lock;  // guards the fields below; held for memory operations only
    std::condition_variable changed;
    std::map<std::uint64_t, Pending> pending;  // unanswered, in arrival (so deadline) order
    // Those whose deadline was moved (a question kept open while its user answers), out of
    // that order, and their deadlines in order.
    std::map<std::uint64_t, Pending> moved;
    std::set<std::pair<Clock::time_point, std::uint64_t>> movedDue;
    std::unordered_map<pid_t, std::size_t> pendingOf;  // per process
    std::unordered_map<std::uint64_t, int> holds;  // handler running + retains, per message
    int inFlight = 0;                              // answers being written
    bool stopping = false;
    ChannelCore* core = nullptr;  // writes and counts every answer (outlives this state)

    int groupOf(From from) const {
        return from == From::content ? content.get() : from == From::whole ? whole.get() : group.get();
    }

    // Every answer of this source goes through here: to the group the event came from (or
    // the kept group it was read from), written, counted and its descriptor closed.
    bool reply(int fd, Answer answer, From from, const Fd* keptGroup, pid_t process, std::string_view path) const {
        return core->answer(keptGroup ? keptGroup->get() : groupOf(from), fd, answer, process, path);
    }

    // Takes an unanswered message out (lock held); nothing when it is not waiting.
    std::optional<Pending> takeLocked(std::uint64_t id) {
        std::optional<Pending> taken;
        if (auto it = pending.find(id); it != pending.end()) {
            taken = it->second;
            pending.erase(it);
        } else if (auto m = moved.find(id); m != moved.end()) {
            taken = m->second;
            moved.erase(m);
            movedDue.erase({taken->deadline, id});
        } else {
            return std::nullopt;
        }
        const Pending& p = *taken;
        if (auto n = pendingOf.find(p.process); n != pendingOf.end() && --n->second == 0) pendingOf.erase(n);
        ++inFlight;
        return taken;
    }

    // Room for one more access of `process` (lock held); counted when there is.
    bool admitLocked(pid_t process) {
        if (pending.size() + moved.size() >= pendingLimit) return false;
        auto& n = pendingOf[process];
        if (n >= perProcessLimit) return false;
        ++n;
        return true;
    }

    bool finish(const Pending& p, Answer answer) {
        remember(p.tid, p.path, p.from, answer.allows());
        const bool ok = reply(p.fd, answer, p.from, p.to.get(), p.process, p.file);
        bool wake = false;
        {
            std::lock_guard g(lock);
            wake = --inFlight == 0 && stopping;
        }
        if (wake) changed.notify_all();  // only stop() waits for this
        return ok;
    }

    RespondResult answer(std::uint64_t id, Answer answer) {
        std::optional<Pending> p;
        {
            std::lock_guard g(lock);
            p = takeLocked(id);
            if (!p) return holds.contains(id) ? RespondResult::errDuplicateResponse : RespondResult::errNotFound;
        }
        return finish(*p, answer) ? RespondResult::success : RespondResult::errInternal;
    }

    // Moves the watchdog's instant for an unanswered message; false when it is not waiting.
    bool extend(std::uint64_t id, Clock::time_point until) {
        {
            std::lock_guard g(lock);
            if (auto it = pending.find(id); it != pending.end()) {
                auto node = pending.extract(it);
                node.mapped().deadline = until;
                moved.insert(std::move(node));
            } else if (auto m = moved.find(id); m != moved.end()) {
                movedDue.erase({m->second.deadline, id});
                m->second.deadline = until;
            } else {
                return false;
            }
            movedDue.emplace(until, id);
        }
        changed.notify_all();
        return true;
    }

    // The unanswered message due first (lock held); nothing when none waits.
    std::optional<std::pair<Clock::time_point, std::uint64_t>> firstDueLocked() const {
        std::optional<std::pair<Clock::time_point, std::uint64_t>> first;
        if (!pending.empty()) first.emplace(pending.begin()->second.deadline, pending.begin()->first);
        if (!movedDue.empty() && (!first || *movedDue.begin() < *first)) first = *movedDue.begin();
        return first;
    }

    bool isPending(std::uint64_t id) {
        std::lock_guard g(lock);
        return pending.contains(id) || moved.contains(id);
    }

    void hold(std::uint64_t id) {
        std::lock_guard g(lock);
        if (auto it = holds.find(id); it != holds.end()) ++it->second;
    }

    // Drops one hold; a message nobody holds any more that is still unanswered is answered
    // by `answerOf` its process (called without the lock); without one, or where it throws,
    // as `why` answers a process not known to be outside every run. True when that happened.
    bool unhold(std::uint64_t id, AnswerReason why, const std::function<Answer(pid_t)>& answerOf) {
        std::optional<Pending> p;
        {
            std::lock_guard g(lock);
            auto it = holds.find(id);
            if (it == holds.end()) return false;
            if (--it->second > 0) return false;
            holds.erase(it);
            p = takeLocked(id);
        }
        if (!p) return false;
        Answer answer = Answer::of(why);
        try {
            if (answerOf) answer = answerOf(p->process);
        } catch (...) {
        }
        finish(*p, answer);
        return true;
    }
};

class FanotifyPermissions final : public PermissionSource {
public:
    FanotifyPermissions(std::shared_ptr<ChannelCore> core, std::shared_ptr<State> state,
                        std::unique_ptr<ProtectedFilesWatch> files)
        : core_(std::move(core)),
          st_(std::move(state)),
          files_(std::move(files)),
          quiet_(core_.get(), st_->group.get(), st_->whole.get(), st_->content.get(), files_.get()) {
        // The group of executions an earlier instance kept goes to the quiet, which keeps its
        // own; the protected files' groups are kept and adopted here.
        auto kept = core_->backend->takeKeptGroups();
        int keptExecutions = -1;
        std::string keptExecutionsName;
        std::erase_if(kept, [&](const LinuxBackend::Options::KeptGroup& group) {
            if (!group.name.starts_with(servicestart::kExecutionsGroupPrefix)) return false;
            if (keptExecutions >= 0) {
                ::close(group.fd);
                if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(group.name);
            } else {
                keptExecutions = group.fd;
                keptExecutionsName = group.name;
            }
            return true;
        });
        quiet_.keepExecutions(keptExecutions, keptExecutionsName);
        keepGroups();
        adoptKeptGroups(std::move(kept));
        reader_ = std::thread([this] { readLoop(); });
        watchdog_ = std::thread([this] { watch(); });
    }
    ~FanotifyPermissions() override { stop(); }

    // The watch of the protected files marks the filesystem whole, then only the selected
    // folders and their files once it has walked them. Without it, the whole filesystem stays
    // marked and its files are judged by their path alone.
    bool mark(const Filesystem& fs) override {
        bool marked = files_ && files_->mark(fs);
        if (!marked) {
            if (files_)
                core_->log(LogLevel::error, std::string("fichiers protégés non suivis par inode sur ") + fs.path + " : " +
                                                std::strerror(errno));
            marked = ::fanotify_mark(st_->whole.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR,
                                     AT_FDCWD, fs.path.c_str()) == 0;
        }
        if (marked) quiet_.added(fs);
        return marked;
    }
    void unmark(const Filesystem& fs) override {
        quiet_.removed(fs);
        ::fanotify_mark(st_->whole.get(), FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                        fs.path.c_str());
        if (files_) files_->unmark(fs);
    }

    void setQuietWatch(QuietWatch watch) override { quiet_.setWatch(std::move(watch)); }
    void holdToolCode(const std::vector<std::string>& files) override { quiet_.holdToolCode(files); }
    void resumeKeptGroups() override {
        if (resumed_.exchange(true)) return;
        resumedAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(st_->rescan.get(), &one, sizeof one);
    }
    QuietState setQuiet(QuietState wanted) override { return quiet_.set(wanted); }
    QuietState quietState() const override { return quiet_.state(); }
    QuietState resumeQuiet(std::uint64_t lastLift) override { return quiet_.resume(lastLift); }
    void follow(const std::vector<std::string>& folders) override {
        if (files_) files_->follow(folders);
    }

    bool extend(std::uint64_t id, Clock::time_point until) override {
        return st_->extend(id, until) || (files_ && files_->extend(id, until));
    }
    RespondResult answer(std::uint64_t id, Answer answer) override {
        const RespondResult r = st_->answer(id, answer);
        if (r == RespondResult::errNotFound && files_ && files_->answer(id, answer)) return RespondResult::success;
        return r;
    }
    void retain(std::uint64_t id) override {
        st_->hold(id);
        if (files_) files_->retain(id);
    }
    void release(std::uint64_t id) override {
        auto selection = core_->selection();
        st_->unhold(id, AnswerReason::unanswered,
                    [&](pid_t process) { return selection->answerUnjudged(process, AnswerReason::unanswered); });
        if (files_) files_->release(id);
    }

    void stop() override {
        {
            std::unique_lock g(st_->lock);
            if (st_->stopping) return;
            st_->stopping = true;
        }
        // Groups kept for the next start are left loud (the protected files' marks back, no
        // ignore mark, executions not held) while the reading thread still answers this
        // program's own opens.
        if (st_->kept) quiet_.stop();
        // First, while its own opens (walking the folders) are still answered.
        if (files_) files_->stop();
        st_->changed.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(st_->wake.get(), &one, sizeof one);
        if (reader_.joinable()) reader_.join();
        if (watchdog_.joinable()) watchdog_.join();
        quiet_.stop();
        std::vector<State::Pending> held;
        {
            std::unique_lock g(st_->lock);
            for (auto& [_, p] : st_->pending) held.push_back(p);
            for (auto& [_, p] : st_->moved) held.push_back(p);
            st_->pending.clear();
            st_->moved.clear();
            st_->movedDue.clear();
            st_->changed.wait(g, [&] { return st_->inFlight == 0; });
        }
        // Kept groups: what this program took is answered as an access nobody judged (let
        // through only outside every run); what is still queued waits for the next start.
        // Otherwise what waits is let through, as the kernel would at the groups' close.
        for (const auto& p : held)
            st_->reply(p.fd, closingAnswer(*core_, *st_, p.process), p.from,
                       p.to.get(), p.process, p.file);
        for (auto& parked : parked_)
            parked.reply.send(Answer::of(AnswerReason::stopping, {.outsideEveryRun = outsideEveryRunAtHand(parked.process)}));
        parked_.clear();
        {
            std::lock_guard g(keptLock_);
            kept_.clear();
        }
        if (st_->kept) {
            st_->group.reset();
            st_->whole.reset();
            st_->content.reset();
            return;
        }
        // No new event after this; what is already queued is allowed, and closing the
        // groups lets through anything left.
        ::fanotify_mark(st_->whole.get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
        ::fanotify_mark(st_->group.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        drainAllowing(From::whole);
        drainAllowing(From::opens);
        if (st_->content) {
            ::fanotify_mark(st_->content.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
            drainAllowing(From::content);
        }
        st_->group.reset();
        st_->whole.reset();
        st_->content.reset();
    }

private:
    void drainAllowing(From from) {
        alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
        while (readHeldEvents(st_->groupOf(from), buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
                   st_->reply(md.fd, Answer::of(AnswerReason::notSubscribed), from, nullptr, md.pid, {});
               }) > 0) {
        }
    }

    struct Reply;
    struct KeptGroup {
        std::string name;
        std::shared_ptr<const Fd> fd;
        bool content = false;  // the pre-content group; otherwise the open group
    };

    // Hands this source's groups of the protected files (their opens, their reads and writes)
    // to the service manager to keep for the next start. Not the group of whole filesystems
    // nor that of executions: while they waited for the next start, whatever that start opens
    // or executes there (its libraries, its own program) would wait for it too.
    void keepGroups() {
        const auto& keep = core_->options().keepGroup;
        if (!keep) return;
        const std::string suffix =
            "-" + std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
        bool all = keep("fanotify-opens" + suffix, st_->group.get());
        if (all && st_->content) all = keep("fanotify-content" + suffix, st_->content.get());
        st_->kept = all;
        if (all && files_) files_->keepMarksOnStop();
        if (!all)
            core_->log(LogLevel::error, std::string("groupes fanotify non confiés au gestionnaire de services : un "
                                                    "redémarrage laissera passer les accès le temps de reprendre (") +
                                            std::strerror(errno) + ")");
    }

    // The groups an earlier instance kept. What it had taken and not answered when it ended
    // waits in them for good (the kernel matches an answer to its descriptor number, which
    // went with that program): refused here first, an open or a read nobody judged, by every
    // number it could have had.
    void adoptKeptGroups(std::vector<LinuxBackend::Options::KeptGroup> groups) {
        if (groups.empty()) return;
        std::atomic<std::size_t> orphans{0};
        std::vector<std::string> names;
        std::vector<std::thread> answering;  // one per group: some hundreds of ms each
        for (auto& group : groups) {
            auto fd = std::make_shared<const Fd>(placeGroup(
                group.fd, group.name.starts_with("fanotify-content-") ? GroupRank::content : GroupRank::kept));
            KeptGroup kept{group.name, fd, false};
            if (group.name.starts_with("fanotify-content-"))
                kept.content = true;
            else if (!group.name.starts_with("fanotify-opens-")) {
                // Not one of this program's groups: given back to the store's close.
                if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(group.name);
                continue;
            }
            const int flags = ::fcntl(fd->get(), F_GETFL);
            if (flags >= 0) ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
            answering.emplace_back([this, fd, &orphans] {
                orphans += core_->answerLeftByEarlierInstance(fd->get(), Answer::of(AnswerReason::earlierInstance));
            });
            names.push_back(group.name);
            kept_.push_back(std::move(kept));
        }
        for (auto& thread : answering) thread.join();
        constructedAt_ = Clock::now();
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
        core_->log(LogLevel::notice, "groupes fanotify de l'instance précédente repris (" + list +
                                         ") : leurs accès attendent les règles ; " + std::to_string(orphans.load()) +
                                         " accès laissé(s) sans réponse par cette instance, refusé(s)");
    }

    // Accesses of kept groups heard before the rules are in place; the reading thread's.
    static constexpr std::size_t parkedLimit = 65536;
    // Kept groups go this long after the rules are in place at the latest (their marks are
    // then the new groups' to carry), and the rules are waited for this long at the most.
    static constexpr auto keptLifetime = std::chrono::seconds(60);

    std::vector<KeptGroup> keptSnapshot() {
        std::lock_guard g(keptLock_);
        return kept_;
    }

    // A kept group, once this program's own groups hold what it held, goes: its marks first
    // (no new access waits for it), then, once nothing more is queued, the group.
    void retireKept(std::vector<KeptGroup>& kept, bool readable) {
        if (kept.empty() || !resumed_.load()) return;
        const auto now = Clock::now();
        if (!keptFlushed_) {
            const auto since = Clock::time_point(Clock::duration(resumedAt_.load(std::memory_order_relaxed)));
            const bool walked = !files_ || !files_->wholeMarked();
            if (!walked && now - since < keptLifetime) return;
            for (const auto& k : kept) {
                ::fanotify_mark(k.fd->get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
                ::fanotify_mark(k.fd->get(), FAN_MARK_FLUSH | FAN_MARK_MOUNT, 0, AT_FDCWD, nullptr);
                ::fanotify_mark(k.fd->get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
            }
            keptFlushed_ = true;
            return;
        }
        if (readable) return;
        std::vector<std::string> names;
        {
            std::lock_guard g(keptLock_);
            for (const auto& k : kept_) names.push_back(k.name);
            kept_.clear();
        }
        kept.clear();
        for (const auto& name : names)
            if (core_->options().forgetKeptGroup) core_->options().forgetKeptGroup(name);
        core_->log(LogLevel::notice, "groupes fanotify de l'instance précédente fermés : les accès protégés sont jugés "
                                     "par ceux de cette instance");
    }

    // One event from a group (this source's, or a kept one).
    void handleEvent(Reply& reply, const fanotify_event_metadata& md, std::uint64_t wanted, pid_t self) {
        const pid_t pid = static_cast<pid_t>(md.pid);
        reply.tid = pid;
        // A layout this program does not know (a newer kernel's), or an event it did not ask
        // for: not judged, so answered as an internal error is (refused to a tool's run, and
        // to a run not known).
        if (md.vers != FANOTIFY_METADATA_VERSION || !(md.mask & wanted))
            return reply.send(Answer::of(AnswerReason::unknownEvent, {.outsideEveryRun = outsideEveryRunAtHandOrNot(pid)}));
        try {
            take(reply, pid, self);
        } catch (...) {
            // Before it was handed on: answered as an access that could not be judged.
            if (!reply.done)
                reply.send(Answer::of(AnswerReason::internalError, {.outsideEveryRun = outsideEveryRunAtHandOrNot(pid)}));
        }
    }

    static bool ownThread(pid_t tid, pid_t self) {
        return tid == self || (::syscall(SYS_tgkill, tid, tid, 0) != 0 && ::syscall(SYS_tgkill, self, tid, 0) == 0);
    }

    // A kept group's events: this program's own opens are let through at once; the others
    // wait for the rules (parked), then are judged as this source's own are.
    bool readKept(const KeptGroup& kept, std::array<char, 16384>& buffer, pid_t self) {
        return readHeldEvents(kept.fd->get(), buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
                   const pid_t pid = static_cast<pid_t>(md.pid);
                   Reply reply{st_.get(), md.fd, kept.content ? From::content : From::kept, false, pid, {}, kept.fd};
                   if (!resumed_.load()) {
                       if (ownThread(pid, self))
                           reply.send(Answer::of(AnswerReason::ownProcess));
                       else if (parked_.size() < parkedLimit)
                           parked_.push_back(Parked{std::move(reply), pid});
                       else
                           reply.send(Answer::of(AnswerReason::overflow, {.outsideEveryRun = outsideEveryRunAtHand(pid)}));
                       return;
                   }
                   handleEvent(reply, md, kept.content ? kPreAccess : FAN_OPEN_PERM, self);
               }) > 0;
    }

    void readLoop() {
        alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
        const pid_t self = ::getpid();
        // The pre-content group, when there is one, is polled too (a descriptor of -1 is
        // left out by poll), and the group of whole filesystems.
        // And the executions held while quiet: answered first, each a moment.
        // Then the groups an earlier instance kept, while there are any.
        constexpr std::size_t own = 6;
        std::vector<pollfd> fds;
        std::vector<KeptGroup> kept;
        bool rebuild = true;
        for (;;) {
            if (rebuild) {
                rebuild = false;
                kept = keptSnapshot();
                fds = {{st_->group.get(), POLLIN, 0},   {st_->wake.get(), POLLIN, 0},
                       {st_->content.get(), POLLIN, 0}, {st_->whole.get(), POLLIN, 0},
                       {quiet_.executions(), POLLIN, 0}, {st_->rescan.get(), POLLIN, 0}};
                for (const auto& k : kept) fds.push_back({k.fd->get(), POLLIN, 0});
                // Waited long enough for the rules: judged with those in place.
                if (!kept.empty() && !resumed_.load() && Clock::now() - constructedAt_ > keptLifetime) {
                    core_->log(LogLevel::error, "règles de Protection attendues en vain : les accès retenus par "
                                                "l'instance précédente sont jugés sans elles");
                    resumeKeptGroups();
                }
                if (resumed_.load() && !parked_.empty()) {
                    for (auto& parked : parked_) {
                        try {
                            take(parked.reply, parked.process, self);
                        } catch (...) {
                            if (!parked.reply.done)
                                parked.reply.send(Answer::of(AnswerReason::internalError,
                                                          {.outsideEveryRun = outsideEveryRunAtHandOrNot(parked.process)}));
                        }
                    }
                    parked_.clear();
                }
            }
            int r = ::poll(fds.data(), fds.size(), kept.empty() ? -1 : 200);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[5].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(st_->rescan.get(), &count, sizeof count);
                rebuild = true;
            }
            if (fds[4].revents & POLLIN) quiet_.answerExecutions(self);
            for (const From from : {From::opens, From::whole, From::content}) {
                const bool content = from == From::content;
                const pollfd& p = fds[content ? 2 : from == From::whole ? 3 : 0];
                if (p.fd < 0 || !(p.revents & POLLIN)) continue;
                const std::uint64_t wanted = content ? kPreAccess : FAN_OPEN_PERM;
                // EINTR, EAGAIN, or EMFILE and the like: the kernel has already refused that
                // event; go on.
                const ssize_t n = readHeldEvents(p.fd, buffer.data(), buffer.size(), [&](const fanotify_event_metadata& md) {
                    Reply reply{st_.get(), md.fd, from, false, 0, {}};
                    handleEvent(reply, md, wanted, self);
                });
                if (from == From::whole && n > 0)
                    st_->wholeSeen.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            }
            bool keptReadable = false;
            for (std::size_t i = 0; i < kept.size() && own + i < fds.size(); ++i)
                if (fds[own + i].revents & POLLIN) keptReadable = readKept(kept[i], buffer, self) || keptReadable;
            if (!kept.empty()) {
                retireKept(kept, keptReadable);
                if (kept.empty()) rebuild = true;
                // The time-out of the rules' wait is looked at on the next round.
                if (!resumed_.load()) rebuild = true;
            }
        }
    }

    // The answer, on this thread, to an access that gets no judgement (past the bound of
    // accesses waiting, an event this program cannot read, a failure before it was handed
    // on): let through only for a process whose record at hand shows it outside every AI
    // tool's run, as the default judge would; refused otherwise, its run not known. Nothing
    // here reads /proc or writes a line: the answer is counted under its reason.
    bool outsideEveryRunAtHand(pid_t process) const { return outsideEveryRunAt(*core_, process); }
    static bool outsideEveryRunAt(ChannelCore& core, pid_t process) {
        auto selection = core.selection();
        auto& directory = core.backend->directory();
        auto record = directory.cachedUnconfirmed(process);
        return record && selection->mayOpenAnyFile(*record) && directory.confirms(*record);
    }
    // What an access is answered once the client has closed or the source stops: with the
    // groups kept for the next start (an orderly restart, an upgrade), the accesses that
    // start does not get to judge are let through only outside every run; otherwise as the
    // groups' close lets them through.
    static Answer closingAnswer(ChannelCore& core, const State& st, pid_t process) noexcept {
        if (!st.kept) return Answer::of(AnswerReason::notSubscribed);
        bool outside = false;
        try {
            outside = outsideEveryRunAt(core, process);
        } catch (...) {
        }
        return Answer::of(AnswerReason::stopping, {.outsideEveryRun = outside});
    }
    // The same where even that may fail: refused then.
    bool outsideEveryRunAtHandOrNot(pid_t process) const noexcept {
        try {
            return outsideEveryRunAtHand(process);
        } catch (...) {
            return false;
        }
    }

    // The opened file's status, read with one fstat the first time it is needed.
    // Whether it is a folder may be known already (a known protected file), without its owner.
    class Status final : public OpenedFileStatus {
    public:
        Status(int fd, std::optional<bool> folder) : fd_(fd), knownFolder_(folder) {}
        Status(int fd, const struct stat& st)
            : fd_(fd), read_(true), folder_(S_ISDIR(st.st_mode)), owner_(st.st_uid), id_(FileID{st.st_dev, st.st_ino}) {}
        std::optional<uid_t> owner() override {
            read();
            return owner_;
        }
        bool folder() override {
            if (knownFolder_) return *knownFolder_;
            read();
            return folder_;
        }
        // The file itself (device and inode), for a grant that holds it whatever its name.
        std::optional<FileID> id() {
            read();
            return id_;
        }

    private:
        void read() {
            if (read_) return;
            read_ = true;
            struct stat st {};
            if (::fstat(fd_, &st) == 0) {
                owner_ = st.st_uid;
                folder_ = S_ISDIR(st.st_mode);
                id_ = FileID{st.st_dev, st.st_ino};
            }
        }
        int fd_;
        std::optional<bool> knownFolder_;
        bool read_ = false, folder_ = false;
        std::optional<uid_t> owner_;
        std::optional<FileID> id_;
    };

    // The answer of one event taken from a group, given at most once: by the reading thread,
    // or by whoever it was handed to.
    struct Reply {
        State* st;
        int fd;
        From from;
        bool done = false;
        pid_t tid = 0;     // the thread whose access it is
        std::string path;  // once known: the answer is remembered under it
        std::shared_ptr<const Fd> to = {};  // a kept group it came from
        // `file`: the protected path it is judged under, where known.
        void send(Answer answer, std::string_view file = {}) {
            if (done) return;
            done = true;
            st->remember(tid, path, from, answer.allows());
            st->reply(fd, answer, from, to.get(), tid, file.empty() ? std::string_view(path) : file);
        }
    };

    // What the steps of take() found out about one access so far.
    struct Taking {
        Reply& reply;
        pid_t tid;
        pid_t self;
        std::shared_ptr<const Selection> selection;
        bool content = false;  // from the pre-content group
        // The opener's record, when one is at hand (see atHand).
        std::optional<Process> record = {};
        bool quick = false;
        // The file: its status once read, and the protected path it is judged under.
        struct stat st {};
        bool statted = false;
        std::optional<std::string> path = {};
        std::optional<bool> knownFolder = {};
        std::optional<Status> status = {};  // read once, as the steps ask for it
        bool leader = false;
        pid_t process_ = 0;  // the opener's process (its thread group)
        pid_t process() const { return process_; }
    };
    using Step = std::optional<Answer> (FanotifyPermissions::*)(Taking&);

    // One open (or, from the pre-content group, one read, write or truncation) waiting for
    // its answer: each step in turn may answer it; the last hands it to the handler.
    void take(Reply& reply, pid_t tid, pid_t self) {
        static constexpr Step steps[] = {&FanotifyPermissions::fromThisProgram, &FanotifyPermissions::notFollowed,
                                         &FanotifyPermissions::outsideEveryRunFirst, &FanotifyPermissions::identify,
                                         &FanotifyPermissions::answeredByTheOther, &FanotifyPermissions::fromOwnThread,
                                         &FanotifyPermissions::judgedQuickly, &FanotifyPermissions::handOn};
        reply.tid = tid;
        Taking t{reply, tid, self, core_->selection(), reply.from == From::content};
        for (const Step step : steps)
            if (auto answer = (this->*step)(t)) return reply.send(*answer, t.path ? std::string_view(*t.path) : std::string_view());
    }

    std::optional<Answer> fromThisProgram(Taking& t) {
        if (t.tid == t.self) return Answer::of(AnswerReason::ownProcess);
        return std::nullopt;
    }

    std::optional<Answer> notFollowed(Taking& t) {
        if (!core_->isOpen()) return closingAnswer(*core_, *st_, t.process());
        if (!t.selection->subscribed(EventType::authOpen)) return Answer::of(AnswerReason::notSubscribed);
        return std::nullopt;
    }

    // A process whose record is at hand may be judged here, without the queue. A thread id
    // the directory holds a live record for leads its own process, which is not this one (its
    // leader was seen above): no need to ask the kernel.
    // The record is taken without asking the kernel whether the process connector left an
    // exec, exit or change of user unread: a refusal may rest on it (none of those takes a
    // process out of an AI tool's run), anything let through is confirmed first.
    // A muted process, or one that may open any file (a program outside every AI tool's run),
    // is let through before the file is even told: its handle, and its path where it is not
    // known, are the costliest steps here.
    std::optional<Answer> outsideEveryRunFirst(Taking& t) {
        t.quick = static_cast<bool>(t.selection->quick);
        if (!t.quick) return std::nullopt;
        auto& directory = core_->backend->directory();
        t.record = directory.cachedUnconfirmed(t.tid);
        if (t.record && t.selection->mayOpenAnyFile(*t.record)) {
            if (directory.confirms(*t.record)) return Answer::of(AnswerReason::outsideEveryRun);
            t.record.reset();
            t.quick = false;  // its record is not current: the handler reads it again
        }
        return std::nullopt;
    }

    // A file of the selected folders is judged under the path it is known by, whatever path
    // reached it (moved out, linked, a renamed folder, another mount): found by its handle
    // (one call; or by its inode, then its handle telling it from a file given that inode
    // number since, where the kernel gives no unique mount ids). Another file only when its
    // path is selected (read back only then: the costliest step here).
    std::optional<Answer> identify(Taking& t) {
        const int fd = t.reply.fd;
        if (files_) {
            if (auto told = files_->protectedPathByHandle(fd)) {
                if (*told) {
                    t.path = std::move((*told)->path);
                    t.knownFolder = (*told)->folder;
                }
            } else if ((t.statted = ::fstat(fd, &t.st) == 0)) {
                t.path = files_->protectedPathOf(fd, t.st);
            }
        }
        if (t.path) return std::nullopt;
        if (!t.content) t.path = pathOfDescriptor(fd);
        // A marked file no longer known (or no longer protected) is let through. Judged by path
        // alone, a path that cannot be read is not judged: answered as an internal error is.
        if (!t.path && !files_ && !t.content) return Answer::of(AnswerReason::internalError, {.outsideEveryRun = outsideEveryRunAtHand(t.tid)});
        if (!t.path || !t.selection->selectsPath(*t.path)) return Answer::of(AnswerReason::notProtected);
        return std::nullopt;
    }

    // An open heard by both groups is judged once: the second gets the first's answer.
    std::optional<Answer> answeredByTheOther(Taking& t) {
        Reply& reply = t.reply;
        if (st_->bothGroupsLately(reply.from) || (files_ && reply.from == From::opens && files_->wholeMarked())) {
            if (auto given = st_->answeredByTheOther(t.tid, *t.path, reply.from))
                return Answer::of(AnswerReason::sameAnswer, {.allowedBefore = *given});
            reply.tid = t.tid;
            reply.path = *t.path;
        }
        return std::nullopt;
    }

    // A thread of this process: this program's own opens never wait for it. A thread that
    // leads its own group is another process.
    std::optional<Answer> fromOwnThread(Taking& t) {
        t.leader = t.record || ::syscall(SYS_tgkill, t.tid, t.tid, 0) == 0;
        if (!t.leader && ::syscall(SYS_tgkill, t.self, t.tid, 0) == 0) return Answer::of(AnswerReason::ownProcess);
        t.process_ = t.leader ? t.tid : core_->reader.threadGroupOf(t.tid).value_or(t.tid);
        return std::nullopt;
    }

    // The client's quick judgement, from the record at hand.
    std::optional<Answer> judgedQuickly(Taking& t) {
        if (!t.quick) return std::nullopt;
        auto& directory = core_->backend->directory();
        if (!t.record) t.record = directory.cachedUnconfirmed(t.process());
        if (!t.record) return std::nullopt;
        if (t.selection->mayOpenAnyFile(*t.record)) {
            if (directory.confirms(*t.record)) return Answer::of(AnswerReason::outsideEveryRun);
            return std::nullopt;
        }
        Message m;
        m.id = core_->nextID();
        m.type = EventType::authOpen;
        m.seenAt = Clock::now();
        m.deadline = m.seenAt + std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
        m.process = std::move(*t.record);
        t.record.reset();
        m.event.file = File{*t.path, std::nullopt};
        if (t.content) m.event.openFlags = openRead | openWrite;
        if (auto answer = (*t.selection->quick)(m, statusOf(t)))
            if (!answer->allows() || directory.confirms(m.process)) return answer;
        return std::nullopt;
    }

    static Status& statusOf(Taking& t) {
        if (!t.status) t.status.emplace(t.statted ? Status(t.reply.fd, t.st) : Status(t.reply.fd, t.knownFolder));
        return *t.status;
    }

    // Queued for the handler, with a deadline: the watchdog answers it from then on, if
    // nobody else does. Nothing is answered here unless the source stops or the queue is full.
    std::optional<Answer> handOn(Taking& t) {
        Reply& reply = t.reply;
        const int fd = reply.fd;
        Status& status = statusOf(t);
        const std::optional<uid_t> owner = status.owner();
        const bool folder = status.folder();
        const std::optional<FileID> opened = status.id();
        const pid_t process = t.process();

        const std::uint64_t id = core_->nextID();
        bool stopping = false, admitted = false, first = false;
        Clock::time_point deadline;
        {
            std::lock_guard g(st_->lock);
            stopping = st_->stopping;
            if (!stopping && st_->admitLocked(process)) {
                admitted = true;
                deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
                st_->holds.emplace(id, 1);  // the handler's
                st_->pending.emplace(id, State::Pending{fd, deadline, t.tid, process, reply.from, reply.path, reply.to, *t.path});
                // Alone in arrival order, due before a message whose deadline was moved: the
                // watchdog waits for that one.
                first = st_->pending.size() == 1 && !st_->movedDue.empty() && deadline < st_->movedDue.begin()->first;
                reply.done = true;
            }
        }
        if (first) st_->changed.notify_all();
        if (stopping) return closingAnswer(*core_, *st_, process);
        if (!admitted) return Answer::of(AnswerReason::overflow, {.outsideEveryRun = outsideEveryRunAtHand(process)});
        // A read, write or truncation: the file, to tell a read of it by the call the reader
        // waits in.
        std::optional<std::pair<dev_t, ino_t>> file;
        if (t.content && (t.statted || ::fstat(fd, &t.st) == 0)) file.emplace(t.st.st_dev, t.st.st_ino);
        core_->queue.async([core = core_, st = st_, id, tid = t.tid, deadline, path = std::move(*t.path), owner, folder,
                            file, opened] { deliver(core, st, id, tid, deadline, path, owner, folder, file, opened); });
        return std::nullopt;
    }

    // On the channel's queue: the message is built (the opener waits, so /proc holds it)
    // and handed to the handler.
    static void deliver(const std::shared_ptr<ChannelCore>& core, const std::shared_ptr<State>& st, std::uint64_t id,
                        pid_t tid, Clock::time_point deadline, const std::string& path, std::optional<uid_t> owner,
                        bool folder, std::optional<std::pair<dev_t, ino_t>> content, std::optional<FileID> opened) {
        auto selection = core->selection();
        if (!st->isPending(id)) {  // the watchdog was first
            st->unhold(id, AnswerReason::unanswered, nullptr);
            return;
        }
        Message m;
        m.id = id;
        m.type = EventType::authOpen;
        m.deadline = deadline;
        m.seenAt = deadline - std::chrono::duration_cast<Clock::duration>(core->options().authDeadline);
        const pid_t process = core->reader.threadGroupOf(tid).value_or(tid);
        auto& directory = core->backend->directory();
        const auto changes = directory.changes();
        if (auto p = directory.cached(process)) {
            m.process = std::move(*p);
        } else if (auto read = core->reader.process(process)) {
            directory.remember(*read, changes);
            m.process = std::move(*read);
        } else {
            m.process.token.pid = process;
        }
        m.event.file = File{path, owner, opened};
        // Opening a folder never writes it; an open whose modes cannot be read asks for both.
        // Through the pre-content group, a read of the file by a read call is a read; any
        // other access (a write, a truncation, a fault of a mapping) is judged as both.
        m.event.openFlags = folder    ? openRead
                            : content ? core->reader.pendingContentAccess(tid, content->first, content->second)
                                            .value_or(openRead | openWrite)
                                      : core->reader.pendingOpenFlags(tid).value_or(openRead | openWrite);
        auto message = std::make_shared<const Message>(std::move(m));
        AnswerReason why = AnswerReason::unanswered;
        bool handed = true;
        try {
            handed = core->deliverNow(message);
        } catch (const std::exception& e) {
            why = AnswerReason::internalError;
            core->log(LogLevel::error, std::string("gestionnaire d'autorisation en échec : ") + e.what());
        } catch (...) {
            why = AnswerReason::internalError;
            core->log(LogLevel::error, "gestionnaire d'autorisation en échec");
        }
        // No rule concerns it: no longer selected (Protection turned off meanwhile, say), let
        // through; or the client closed before or while the handler ran, answered as the
        // stop answers (closingAnswer).
        if (!handed) {
            if (!core->isOpen())
                st->unhold(id, AnswerReason::stopping, [&](pid_t p) { return closingAnswer(*core, *st, p); });
            else
                st->unhold(id, AnswerReason::notSubscribed, [](pid_t) { return Answer::of(AnswerReason::notSubscribed); });
            return;
        }
        st->unhold(id, why, [&](pid_t p) { return selection->answerUnjudged(p, why); });
    }

    // Needs no wake-up per event: with nothing waiting it sleeps one answer time, and
    // anything that arrives meanwhile is due later than that. Only an arrival due before a
    // message whose deadline was moved later, and a deadline moved, wake it.
    void watch() {
        const auto answerTime = std::chrono::duration_cast<Clock::duration>(core_->options().authDeadline);
        std::unique_lock g(st_->lock);
        while (!st_->stopping) {
            const auto first = st_->firstDueLocked();
            if (!first) {
                st_->changed.wait_for(g, answerTime);
                continue;
            }
            const auto [due, id] = *first;  // copied: the entry may go while waiting
            if (due > Clock::now()) {
                st_->changed.wait_until(g, due);
                continue;
            }
            const auto p = st_->takeLocked(id);
            g.unlock();
            Answer answer = Answer::of(AnswerReason::deadline);
            try {
                answer = core_->selection()->answerUnjudged(p->process, AnswerReason::deadline);
            } catch (...) {
            }
            st_->finish(*p, answer);
            g.lock();
        }
    }

    std::shared_ptr<ChannelCore> core_;
    std::shared_ptr<State> st_;
    std::unique_ptr<ProtectedFilesWatch> files_;  // none: judged by path alone
    QuietGate quiet_;
    struct Parked {
        Reply reply;
        pid_t process;
    };
    // The groups an earlier instance kept (see adoptKeptGroups), until they are retired.
    std::mutex keptLock_;
    std::vector<KeptGroup> kept_;  // guarded by keptLock_
    std::vector<Parked> parked_;   // the reading thread's (then stop's, once it has ended)
    std::atomic<bool> resumed_{false};
    std::atomic<Clock::rep> resumedAt_{0};
    Clock::time_point constructedAt_ = Clock::now();
    bool keptFlushed_ = false;  // the reading thread's
    std::thread reader_, watchdog_;
};

}  // namespace

std::unique_ptr<PermissionSource> makePermissionSource(const std::shared_ptr<ChannelCore>& core, std::string& error) {
    auto state = std::make_shared<State>();
    state->core = core.get();
    // An unlimited queue: the kernel allows, unjudged, a permission event that does not fit
    // in a full one. This source bounds what waits itself (State::pendingLimit).
    state->group.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    if (!state->group) {
        error = std::string("fanotify_init : ") + std::strerror(errno);
        return nullptr;
    }
    state->group.reset(placeGroup(state->group.release(), GroupRank::opens));
    state->whole.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    if (!state->whole) {
        error = std::string("fanotify_init : ") + std::strerror(errno);
        return nullptr;
    }
    state->whole.reset(placeGroup(state->whole.release(), GroupRank::whole));
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    state->rescan.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake || !state->rescan) {
        error = std::string("eventfd : ") + std::strerror(errno);
        return nullptr;
    }
    // Held messages keep their event's descriptor open, and the kernel refuses an open whose
    // event cannot get a descriptor.
    raiseDescriptorLimit();
    // Reads, writes and truncations of the protected files; without it (an older kernel),
    // only their opens are judged.
    state->content.reset(::fanotify_init(FAN_CLASS_PRE_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_QUEUE,
                                         O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK));
    state->content.reset(placeGroup(state->content.release(), GroupRank::content));
    if (!state->content)
        core->log(LogLevel::error, std::string("lectures par descripteur et troncatures non jugées : fanotify_init : ") +
                                       std::strerror(errno));
    std::string why;
    auto files = makeProtectedFilesWatch(core, why, state->content.get(), state->group.get(), state->whole.get());
    if (!files) core->log(LogLevel::error, "fichiers protégés jugés sous leur chemin seulement : " + why);
    return std::make_unique<FanotifyPermissions>(core, std::move(state), std::move(files));
}

}  // namespace quorrin::es::kernel
