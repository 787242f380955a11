#pragma once
// What the permission source shares with its threads and with the tasks it queues: its
// groups, the accesses waiting for an answer (with their deadlines and holds) and the answers
// one group gave that the other group's hearing of the same open takes. Not for use outside
// extension/Kernel/linux.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "extension/Kernel/linux/HeldLedger.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

// A read, a write or a truncation of a marked file, before it happens (fanotify's
// pre-content class; the C library's header may not name it yet).
inline constexpr std::uint64_t kPreAccess = 0x00100000;

// The group an event came from, which its answer goes back to.
enum class From : std::uint8_t {
    opens,    // the marks of the protected folders and files
    whole,    // the marks of whole filesystems
    content,  // the pre-content group (a read, a write, a truncation)
    kept,     // an open group an earlier instance of this program kept (its marks, whatever they were)
};

struct PermissionState {
    using Clock = std::chrono::steady_clock;

    struct Pending {
        int fd = -1;  // the event's descriptor; closed once answered
        Clock::time_point deadline;
        pid_t tid = 0;
        pid_t process = 0;  // the thread's process
        From from = From::opens;
        std::string path;   // the protected path it is remembered under (see Answered)
        std::shared_ptr<const Fd> to;  // a kept group the answer goes to, instead of `from`'s
        std::string file;   // the protected path it is judged under
        std::string note;   // its handler's, once it waits for a question (HeldLedger)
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
    bool bothGroupsLately(From from) const;

    static std::string answeredKey(pid_t tid, const std::string& path) {
        return std::to_string(tid) + '\0' + path;
    }
    void remember(pid_t tid, const std::string& path, From from, bool allow);
    // The answer the other group gave this thread's open of `path` a moment ago, taken once.
    std::optional<bool> answeredByTheOther(pid_t tid, const std::string& path, From from);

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
    std::atomic<bool> kept{false};
    // Groups an earlier instance kept, taken back, are still in the store (until this
    // program's own are kept in their place): what waits at a stop waits for the next start
    // there too.
    std::atomic<bool> earlierKept{false};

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

    // The accesses waiting for a question, for the next instance should this one end before
    // it answers them; none without a store to keep it in. `opensName` and `contentName`:
    // this program's groups' names there; `keptNames` those of the groups taken back (lock).
    HeldLedger ledger;
    std::mutex ledgerLock;  // one rewrite at a time, in order
    std::string opensName, contentName;
    std::map<const Fd*, std::string> keptNames;
    // Notes what the access `id` waits for (false when it no longer waits), and writes it down.
    bool note(std::uint64_t id, std::string text);
    // The ledger written again from the accesses that wait with a note.
    void rewriteLedger();

    int groupOf(From from) const {
        return from == From::content ? content.get() : from == From::whole ? whole.get() : group.get();
    }

    // Every answer of this source goes through here: to the group the event came from (or
    // the kept group it was read from), written, counted and its descriptor closed.
    bool reply(int fd, Answer answer, From from, const Fd* keptGroup, pid_t process, std::string_view path) const {
        return core->answer(keptGroup ? keptGroup->get() : groupOf(from), fd, answer, process, path);
    }

    // Takes an unanswered message out (lock held); nothing when it is not waiting.
    std::optional<Pending> takeLocked(std::uint64_t id);

    // Room for one more access of `process` (lock held); counted when there is.
    bool admitLocked(pid_t process);

    bool finish(const Pending& p, Answer answer);

    RespondResult answer(std::uint64_t id, Answer answer);

    // Moves the watchdog's instant for an unanswered message; false when it is not waiting.
    bool extend(std::uint64_t id, Clock::time_point until);

    // The unanswered message due first (lock held); nothing when none waits.
    std::optional<std::pair<Clock::time_point, std::uint64_t>> firstDueLocked() const;

    bool isPending(std::uint64_t id);

    void hold(std::uint64_t id);

    // Drops one hold; a message nobody holds any more that is still unanswered is answered
    // by `answerOf` its process (called without the lock); without one, or where it throws,
    // as `why` answers a process not known to be outside every run. True when that happened.
    bool unhold(std::uint64_t id, AnswerReason why, const std::function<Answer(pid_t)>& answerOf);
};
// The answer of one event taken from a group, given at most once: by the reading thread,
// or by whoever it was handed to.
struct Reply {
    PermissionState* st;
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

// The answer, on the reading thread, to an access that gets no judgement (past the bound of
// accesses waiting, an event this program cannot read, a failure before it was handed
// on): let through only for a process whose record at hand shows it outside every AI
// tool's run, as the default judge would; refused otherwise, its run not known. Nothing
// here reads /proc or writes a line: the answer is counted under its reason.
bool outsideEveryRunAt(ChannelCore& core, pid_t process);
// The same where even that may fail: refused then.
bool outsideEveryRunAtOrNot(ChannelCore& core, pid_t process) noexcept;
// What an access is answered once the client has closed or the source stops: with the
// groups kept for the next start (an orderly restart, an upgrade), the accesses that
// start does not get to judge are let through only outside every run; otherwise as the
// groups' close lets them through.
Answer closingAnswer(ChannelCore& core, const PermissionState& st, pid_t process) noexcept;

}  // namespace quorrin::es::kernel
