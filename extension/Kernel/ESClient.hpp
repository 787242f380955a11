#pragma once
// An Endpoint Security client: subscriptions, muting, answers and message lifetime, over
// a backend chosen when the client is created (in-memory for tests, the kernel's for real
// runs). The handler runs for each selected message, one at a time, on the client's own
// serial queue.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/Kernel/Answer.hpp"
#include "extension/Kernel/EndpointSecurity.hpp"

namespace quorrin::es {

// What an open's file looks like to the kernel. Each fact costs the waiting open a system
// call: it is read the first time it is asked for, and only then.
class OpenedFileStatus {
public:
    virtual ~OpenedFileStatus() = default;
    virtual std::optional<uid_t> owner() = 0;
    virtual bool folder() = 0;
};

// A judgement made on the event source's own reading thread, before a message is queued
// for the handler: an answer, with its reason, or nothing, which hands the message to the
// handler as usual. It sees an open before its modes and its file's status are read (openFlags 0 and
// no owner in the message): it asks `status` for what it needs. It must not block, open
// files or log: every open of the machine on a marked filesystem waits meanwhile. Backends
// without such a thread never call it.
using QuickJudge = std::function<std::optional<Answer>(const Message&, OpenedFileStatus& status)>;
// A judgement of the opening process alone, on the same thread and under the same
// constraints, made before the file is identified: true when that process may open any file
// whatever the rules (a program outside every AI tool's run), which spares identifying it.
using QuickProcessJudge = std::function<bool(const Process&)>;

// Whether process `process`, whose authorisation gets no judgement for reason `why` (an
// unjudged one of Answer.hpp: deadline, overflow, internal error, unanswered), is known to be
// outside every AI tool's run: the reason's row answers by it (Answer::of). It must not block
// for long; without one, no process is known so, and such authorisations are refused.
using DefaultJudge = std::function<bool(pid_t process, AnswerReason why)>;

// While no AI tool's run exists, an event source may stop holding the protected folders'
// accesses in the kernel: the user's own opens and reads there then cost nothing. It
// watches every program's execution first (`watching`), and only then lets the accesses
// through unheard (`quiet`). An execution of a program that `mayStartRun` says could start a
// run (given the executing process, the path of the program, or of its interpreter, being
// executed, and the file itself open for reading when the source has it, else -1) brings the
// accesses back before the program runs its first instruction, then `lifted` is told which process it was and the
// lift's number (1 for the source's first, then one more each). Both run on the source's
// reading thread: no blocking, no log, and no file read but a few small reads of the one
// given.
//
// Where the source can tell, at the hold, the arguments the program will get (those the
// process passed to the program it executes straight, or those the kernel makes of a
// script's "#!" line for the interpreter it names; not through the loader), `startsRun`
// tells from them whether this execution starts a run; one that does not lifts nothing. Its
// start is still reported: a tool recognised then holds the accesses again. It may ask for a
// variable of the environment the program gets (`environment`: nothing when it has none or
// it cannot be read).
//
// An open of a file of an AI tool's installed code (Channel::holdToolCode) is held, quiet or
// not, until `openedToolCode` (on the reading thread, the file open as `file`) has judged its
// process: true when that process became a tool's run now, which lifts the quiet as an
// execution that could start one does, before the open goes on.
struct QuietWatch {
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;
    std::function<bool(pid_t process, std::string_view program, int file)> mayStartRun;
    std::function<void(pid_t process, const std::string& program, std::uint64_t lift)> lifted;
    std::function<bool(pid_t process, std::string_view program, int file, const std::vector<std::string>& arguments,
                       const Environment& environment)>
        startsRun;
    std::function<bool(pid_t process, int file)> openedToolCode{};
    // The tool whose run a process held at its execution was put in by startsRun, as its
    // start (nothing: none).
    std::function<std::optional<std::string>(pid_t process)> runStarted{};
};
enum class QuietState : std::uint8_t {
    loud,         // every access of the protected folders is held; executions are not watched
    watching,     // the same, and executions are watched
    quiet,        // executions are watched; the protected folders' accesses are not held
    unavailable,  // this source cannot do it: it stays loud
};
const char* rawValue(QuietState state);

// One client's link to the event source. Every call may come from any thread.
class Channel {
public:
    virtual ~Channel() = default;
    virtual bool subscribe(const std::vector<EventType>& types) = 0;
    virtual bool muteProcess(const AuditToken& token) = 0;
    // From now on a muted target path is a selected one; nothing is selected at first.
    virtual bool invertTargetPathMuting() = 0;
    virtual bool mutePath(const std::string& path, MutePathType type) = 0;
    virtual bool unmutePath(const std::string& path, MutePathType type) = 0;
    virtual bool unmuteAllTargetPaths() = 0;
    // Selects `add` and unselects `remove` as one change (a backend that marks the file
    // system does so once for all of them). The paths of `add` that could not be selected,
    // which are left unselected. By default, one mutePath/unmutePath each.
    virtual std::vector<std::string> changePaths(const std::vector<std::string>& add,
                                                 const std::vector<std::string>& remove, MutePathType type);
    virtual bool clearCache() = 0;
    // The answer to an authorisation, with its reason: an open's every mode allowed or none,
    // another authorisation allowed or refused. A source that counts its answers counts it
    // under its reason.
    virtual RespondResult respond(const Message& message, Answer answer) = 0;
    // Moves the instant an unanswered authorisation is answered without judgement to
    // `until` (later or earlier). False when it is not waiting (answered, or never held
    // here) or the source cannot move it.
    virtual bool extendDeadline(const Message& message, MonoTime until) {
        (void)message;
        (void)until;
        return false;
    }
    // Notes what an unanswered authorisation waits for (a question to its user), in one
    // line: should this program end before it answers, its next start refuses the access and
    // hands the note back (takeLeftByEarlierInstance). False where it is not waiting or the
    // source keeps no such notes.
    virtual bool noteHeld(const Message& message, std::string note) {
        (void)message;
        (void)note;
        return false;
    }
    // The notes of the accesses an earlier instance of this program held for a question and
    // left unanswered, which this one refused as it started (reason earlierInstance); taken.
    virtual std::vector<LeftByEarlierInstance> takeLeftByEarlierInstance() { return {}; }
    // Installs (or, when empty, removes) the quick judgement of authorisations.
    virtual void setQuickJudge(QuickJudge) {}
    // Installs (or, when empty, removes) the quick judgement of an opening process.
    virtual void setQuickProcessJudge(QuickProcessJudge) {}
    // Installs (or, when empty, removes) the answer to authorisations left unjudged.
    virtual void setDefaultJudge(DefaultJudge) {}
    // A message is valid while its handler runs; a retained one until it is released.
    virtual void retain(const Message& message) = 0;
    virtual void release(const Message& message) = 0;
    // No delivery starts after this returns, and one running on another thread has ended.
    virtual void close() = 0;
    // The answers given so far, by reason (those with any), each with the first given since
    // the last call (taken by it); none from a source that does not count them.
    virtual std::vector<AnswerCount> answerCounts() { return {}; }
    // See QuietWatch. `setQuiet` answers the state reached: `quiet` only from `watching`,
    // with no program that could start a run executed since `watching` was last asked for
    // (and never without a watch installed); `loud` on failure, the reason logged.
    virtual void setQuietWatch(QuietWatch) {}
    virtual QuietState setQuiet(QuietState wanted) {
        (void)wanted;
        return QuietState::unavailable;
    }
    virtual QuietState quietState() const { return QuietState::unavailable; }
    // Back to `quiet` at once from a `watching` that lifts alone brought (the executions held
    // without a break since the source was last quiet), once the caller knows that none of
    // the executions that lifted it started a run: `lastLift` is the number of the last one it
    // was told of, and a lift since (or one being told) keeps the state as it is.
    virtual QuietState resumeQuiet(std::uint64_t lastLift) {
        (void)lastLift;
        return quietState();
    }
    // Whether the executions' holding outlives this program through a restart (kept where the
    // next instance takes it back), so that a killed program never waits on its release:
    // only then are the executions held for as long as folders are protected, runs or not.
    virtual bool executionsKept() const { return false; }
    // The accesses that groups kept by an earlier instance of this program hold are judged
    // from now on (the rules being in place); until then only this program's own were
    // answered. A source with no such group does nothing.
    virtual void resumeKeptGroups() {}
    // The files of the AI tools' installed code (paths, followed to their files): their opens
    // are held for QuietWatch::openedToolCode from now on, in place of the last list's. A
    // source that cannot hold them does nothing.
    virtual void holdToolCode(const std::vector<std::string>& files) { (void)files; }
};

class Backend {
public:
    using Deliver = std::function<void(const MessagePtr&)>;
    virtual ~Backend() = default;
    // Opens a client; `deliver` receives its selected messages serially on the client's queue.
    virtual std::expected<std::unique_ptr<Channel>, NewClientResult> open(Deliver deliver) = 0;
    // This program's own audit token (to mute itself); nothing when it cannot be read.
    virtual std::optional<AuditToken> ownAuditToken() = 0;
    // Waits, at most `limit`, until every process event that the system reported so far
    // has been handled by the client that receives it (not to be called from that client's
    // queue). True when caught up, or when this source delivers process events as they
    // happen anyway.
    virtual bool awaitProcessEvents(std::chrono::duration<double> limit) {
        (void)limit;
        return true;
    }
    // Without waiting: every process event that the system reported before `instant` has
    // been handled by the client that receives it. True for a source that delivers process
    // events as they happen.
    virtual bool processEventsHandledUpTo(MonoTime instant) {
        (void)instant;
        return true;
    }
    // Whether the last process to hold `pid` before `by` was reported to this source, its
    // start and its end, with its process events listened to all along and none lost for
    // `lossless` before `by`: a change that names it by its pid alone (it had ended before
    // its start was read) was made by a process the events told of, and is judged by them.
    // False where that cannot be told.
    virtual bool processSeenEnded(pid_t pid, MonoTime by, std::chrono::duration<double> lossless) {
        (void)pid;
        (void)by;
        (void)lossless;
        return false;
    }
    // Whether process events may have gone unheard within `window` before `by` (lost, or
    // not listened to): a process that started and ended then may be one they never told
    // of, so that an ended process they tell nothing of is not known to be of no run. False
    // for a source that delivers process events as they happen.
    virtual bool processEventsLostWithin(MonoTime by, std::chrono::duration<double> window) {
        (void)by;
        (void)window;
        return false;
    }
};

class Client {
public:
    using Handler = std::function<void(Client&, const MessagePtr&)>;

    struct Created {
        NewClientResult result = NewClientResult::errInternal;
        std::shared_ptr<Client> client;  // set only on success
    };
    static Created create(Backend& backend, Handler handler);
    ~Client();

    bool subscribe(const std::vector<EventType>& types);
    bool muteProcess(const AuditToken& token);
    bool unmuteAllTargetPaths();
    bool invertTargetPathMuting();
    bool mutePath(const std::string& path, MutePathType type);
    bool unmutePath(const std::string& path, MutePathType type);
    // See Channel::changePaths; every path of `add` fails on a deleted client.
    std::vector<std::string> changePaths(const std::vector<std::string>& add, const std::vector<std::string>& remove,
                                         MutePathType type);
    bool clearCache();
    void setQuickJudge(QuickJudge judge);
    void setQuickProcessJudge(QuickProcessJudge judge);
    void setDefaultJudge(DefaultJudge judge);
    // See Channel::respond.
    RespondResult respond(const Message& message, Answer answer);
    // See Channel::extendDeadline; false on a deleted client.
    bool extendDeadline(const Message& message, MonoTime until);
    // See Channel::noteHeld and Channel::takeLeftByEarlierInstance.
    bool noteHeld(const Message& message, std::string note);
    std::vector<LeftByEarlierInstance> takeLeftByEarlierInstance();
    void retainMessage(const Message& message);
    void releaseMessage(const Message& message);
    // See Channel::answerCounts; none on a deleted client.
    std::vector<AnswerCount> answerCounts();
    // See QuietWatch; a deleted client is loud.
    void setQuietWatch(QuietWatch watch);
    QuietState setQuiet(QuietState wanted);
    QuietState quietState();
    QuietState resumeQuiet(std::uint64_t lastLift);
    // See Channel::executionsKept; false on a deleted client.
    bool executionsKept();
    // See Channel::resumeKeptGroups.
    void resumeKeptGroups();
    // See Channel::holdToolCode.
    void holdToolCode(const std::vector<std::string>& files);
    // Stops delivery and closes the link; later calls fail, except the release of a
    // message retained before. Once it returns (and once the client's last owner has let
    // it go), no handler runs any more, unless it was called from the handler itself.
    void deleteClient();

private:
    struct Delivery;
    explicit Client(std::shared_ptr<Delivery> delivery) : delivery_(std::move(delivery)) {}
    std::shared_ptr<Channel> channel(bool evenDeleted = false);
    std::shared_ptr<Delivery> delivery_;
    std::mutex lock_;
    std::shared_ptr<Channel> channel_;
    bool deleted_ = false;
};

}  // namespace quorrin::es
