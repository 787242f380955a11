#pragma once
// The running extension: the objects that start-up builds and that the Endpoint Security
// handlers, the XPC service and the timers share. Start-up (startExtension) takes its
// surroundings — event source, process information, clock, queues, XPC listener — from an
// ExtensionEnvironment, so tests run it in-process on an in-memory event source.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extension/Service/Asker.hpp"
#include "extension/Service/DeadlineLog.hpp"
#include "extension/Service/CountsMark.hpp"
#include "extension/Service/KeptRules.hpp"
#include "extension/Service/ProtectionState.hpp"
#include "extension/Service/ResponsibleApps.hpp"
#include "extension/Service/SettingsGuard.hpp"
#include "extension/System/ServiceReadiness.hpp"
#include "extension/Decision/ESDecider.hpp"
#include "Shared/EndpointSecurity/ESProcessFacts.hpp"
#include "extension/Decision/ESToolTracker.hpp"
#include "extension/Service/Store.hpp"
#include "extension/Service/ToolRunGroups.hpp"
#include "platform/core/Clock.hpp"
#include "extension/Kernel/ESClient.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "extension/System/ProgramFiles.hpp"
#include "extension/System/Provenance.hpp"
#include "platform/xpc/XPC.hpp"

namespace quorrin {

class ListenerDelegate;
namespace es::kernel {
class ProvenanceWatch;
}

struct ExtensionEnvironment {
    std::shared_ptr<es::Backend> backend;
    std::shared_ptr<ProcessInfo> processes;
    // The control groups of the tools' runs (none: membership follows the process events
    // and /proc only).
    std::shared_ptr<ToolGroups> toolGroups;
    // Where the tool of each run with a group is kept for the next start (empty: not kept).
    std::string runsRecord;
    Clock clock;
    // The minute summary, the Protection check and the poll time-outs.
    std::shared_ptr<Scheduler> utilityQueue;
    // The Ask tick.
    std::shared_ptr<Scheduler> userInitiatedQueue;
    ResponsibleApps::Lookups apps;
    // The XPC listener of a service name (privileged in real runs).
    std::function<std::shared_ptr<xpc::Listener>(const std::string&)> makeListener;

    // What a process's own files tell (its /proc folder in real runs): why it may run code
    // other than its executable's and the system's (empty: nothing says so), and the files its
    // arguments reach as it would resolve them. Unset, no program of a tool's run is trusted.
    std::function<std::string(pid_t, const std::string& executable)> borrowedCode;
    std::function<ESArgumentFiles(pid_t, const std::vector<std::string>& arguments)> filesNamedBy;
    // What the files that processes run are (the known interpreters, the dynamic loader, the
    // tools' programs), told by the files. Unset: programs are known by their names alone.
    std::shared_ptr<ProgramFiles> programs;
    // Which tool's run wrote a file (read through `programs`), and whether the runs' writes
    // are marked as they happen (a fanotify group of its own; real runs). Unset: no file is
    // known by who wrote it.
    std::shared_ptr<Provenance> provenance;
    bool markWrites = false;
    // The service manager's store (systemd's file descriptor store) for the group of the
    // runs' writes: the group an earlier instance kept (-1: none), and how this program's is
    // handed over (unset: no store, nothing outlives this program).
    int keptWrites = -1;
    std::string keptWritesName;
    std::function<bool(const std::string& name, int fd)> keepWrites;
    std::function<void(const std::string& name)> forgetWrites;
    // The end-to-end tests' scope: only the processes of these users may start a tool's run
    // or lift the quiet, so that a test's expectations hold while other jobs run AI tools on
    // the same machine. Unset (always under systemd): every process of the machine.
    std::optional<std::set<uid_t>> testUsers;

    // Which event source `backend` is, for the start-up log (empty: not logged).
    std::string backendName;
    // Why this system offers no event source the program can run on (no fanotify, not
    // root, not the recorded program); empty when it offers one.
    std::string unavailableReason;

    // Where each user's rules in force are kept for the next start (KeptRules; empty: not
    // kept).
    std::string keptRulesFolder;
    // The one-line status of the service (systemd's StatusText, `systemctl status`): the
    // protected folders of each user, said anew each time they change. Unset: said nowhere.
    std::function<void(const std::string&)> serviceStatus;
    // The accounts whose settings are read at start, beside the rules kept for them or
    // instead (protectFromSettings): the local accounts of /etc/passwd in real runs, those of
    // the tests' scope only when there is one. Unset: none.
    struct Account {
        uid_t uid = 0;
        std::string home;
    };
    std::function<std::vector<Account>()> accounts;

    // The kernel's event source (fanotify and the process connector) when this program is
    // the extension that the app bundle records and runs as root on a kernel that offers
    // them; otherwise one that refuses every client with
    // es::NewClientResult::errNotSupported. The time an open may wait for its answer is
    // es::LinuxBackend::defaultAuthDeadline, or QUORRIN_ES_AUTH_DEADLINE seconds (6 to 120).
    static ExtensionEnvironment live();
};

// The tests' scope of users (ExtensionEnvironment::testUsers) from QUORRIN_ES_TEST_USERS,
// user ids separated by commas, and INVOCATION_ID: never under systemd (the service follows
// every process of the machine, whatever its environment says), and nothing from a list that
// does not read whole. Each outcome is logged.
std::optional<std::set<uid_t>> testScopeFrom(const char* users, const char* invocation);

// An open refused on the event source's reading thread, to be recorded and logged.
// A burst of refusals of one process shares its record.
struct QuickRefusal {
    std::shared_ptr<const es::Process> process;
    std::string target;
    std::optional<std::string> tool;
    std::uint32_t user = 0;
    es::AnswerReason reason = es::AnswerReason::toolProcess;  // the decider's
};

class Extension : public std::enable_shared_from_this<Extension> {
public:
    explicit Extension(ExtensionEnvironment environment);
    ~Extension();
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    ExtensionEnvironment env;
    ResponsibleApps responsibleApps;
    Store store;
    ESToolTracker tools;
    ToolRunGroups runGroups;
    ESProcessFactsCache processFacts;
    std::shared_ptr<Asker> asker;
    DeadlineLog deadlines;
    // The event source counts every answer by its reason; the minute's summary gives what
    // each reason counted since the last one, with the first answer of each.
    std::vector<es::AnswerCount> answersBefore;  // the source's counts at the last summary (utility queue)

    std::shared_ptr<es::Client> sharedClient;  // the file-event client
    // This program's own process: its changes in the watched folders are stored as its own.
    std::optional<es::AuditToken> selfToken;
    bool fileClientInverted = false;           // its muting selects (set once at start-up)
    std::mutex watchedLock;
    std::map<std::uint32_t, std::vector<std::string>> watchedByUser;  // guarded by watchedLock
    std::set<std::string> watchedSelected;  // selected on the file-event client; watchedLock

    std::shared_ptr<es::Client> processClient;
    // The runs' writes, heard while a run exists (none: not marked); `writesKept`: its group
    // is in the service manager's store and outlives this program.
    std::unique_ptr<es::kernel::ProvenanceWatch> writes;
    bool writesKept = false;

    // The AI tools' installed code held at its opens (ToolCode.cpp): its files by device and
    // inode with their tool, as last given to the source, and the package folders that runs'
    // scripts lay in (toolCodeLock).
    std::mutex toolCodeLock;
    std::map<std::pair<dev_t, ino_t>, std::string> toolCodeFiles;
    std::map<std::string, std::string> learnedToolPackages;  // folder → tool
    static constexpr std::size_t learnedToolPackagesLimit = 64;

    ProtectionState protection;
    KeptRules keptRules;
    // Whether the counts were written (beside the kept rules; not kept without them).
    CountsMark countsMark;
    // Where the events no reader had read at an orderly end wait for the next start (beside
    // the kept rules; empty: not kept).
    std::string unreadPath;
    std::map<std::uint32_t, std::string> authKindName;
    std::shared_ptr<es::Client> authClient;        // as created, even when not usable
    std::shared_ptr<es::Client> sharedAuthClient;  // absent: Protection mode unavailable

    std::mutex protectLock;
    AppliedFilter appliedFilter;            // guarded by protectLock
    std::set<std::uint32_t> refusedOff;     // guarded by protectLock
    // Paths whose selection failed, left aside while some user still wants them; protectLock.
    std::set<std::string> failingSelections;
    // Refusals of the reading thread, recorded in batches on the utility queue 20 ms after
    // the first of a batch (one hand-off per batch, not per refusal).
    std::mutex refusalsLock;
    std::vector<QuickRefusal> quickRefusals;  // guarded by refusalsLock
    // The room of the last batch recorded, given back to the next one, and the record of the
    // process refused last (refusalsLock): a burst costs the reading thread no allocation of
    // either.
    std::vector<QuickRefusal> spareRefusals;
    std::shared_ptr<const es::Process> lastRefused;
    std::mutex silentLock;
    std::set<std::uint32_t> silentUsers;    // guarded by silentLock

    // Each protected user's settings files as last accepted.
    SettingsGuard settingsGuard;
    // The changes of the settings files whose process's run is not known yet, looked at again
    // later (SettingsObservation); at most so many.
    std::atomic<std::size_t> settingsWaiting{0};
    static constexpr std::size_t settingsWaitingLimit = 256;
    // Rules a daemon built from settings contents that were not accepted (yet): installed
    // when those contents are accepted, dropped when other rules arrive; protectLock.
    struct PendingRules {
        PlistValue dictionary;
        double validFor = 0;
        std::optional<std::string> protection, zones;  // the digests they were built from
    };
    std::map<std::uint32_t, PendingRules> pendingRules;
    std::string statusSaid;  // the last status line given to env.serviceStatus; protectLock

    // The quiet of the authorisation client (keepQuiet): one change of it at a time
    // (quietTurn); the executions that lifted it and are not known yet as a run or not, and
    // whether one came since the executions were last watched anew (quietLock).
    std::mutex quietTurn;
    std::mutex quietLock;
    std::map<pid_t, MonoTime> quietCandidates;
    std::string quietLiftedBy;  // the program of the last one
    std::uint64_t quietLastLift = 0;  // the source's number of the last one
    bool quietLiftedSinceWatch = false;
    MonoTime quietWatchingSince{};  // quietTurn
    bool quietUnavailableLogged = false;  // quietTurn
    bool quietWasQuiet = false;           // quietTurn: as last seen
    // A run was known since the last quiet (quietTurn): the quiet comes back through a second
    // of watching (keepQuiet) only, not at once when an execution turns out none (knownNoRun).
    bool quietRunSinceQuiet = false;
    std::atomic<std::uint64_t> quietLifts{0};  // executions of programs that could start a run

    std::shared_ptr<ListenerDelegate> delegate;
    std::shared_ptr<xpc::Listener> listener;
    std::shared_ptr<Timer> timer, askTimer, policyTimer;

    // Wall-clock and monotonic now.
    double wallNow() const { return env.clock.wallNow(); }
    MonoTime monoNow() const { return env.clock.monoNow(); }

    // The minute summary (the 60-second timer's handler).
    void minuteSummary();
    // The counts of the minute so far, written at an orderly end (on the utility queue,
    // waited for), before the clients go.
    void writeLastCounts();
    // The refusals counted since the last summary (the 2-second timer's), for the mark.
    void markHeldCounts();
    // Stops the timers and the listener and deletes the clients (tests).
    void stop();
    // After stop, at an orderly end: the event ring written for the next start, so that
    // what the users' readers had not read yet (a refusal told just before, the end of a
    // question still open) reaches their journals.
    void keepUnreadEvents();
};

// The French reason of a client-creation result.
std::string explain(es::NewClientResult result);

// The exit status of a start that no later try would change: this system offers no event
// source the program can run on (no fanotify, not root, not the recorded program). It is
// sysexits.h's "service unavailable", which the service's unit lists in
// RestartPreventExitStatus= so that systemd does not start it again and again.
inline constexpr int kExitProtectionUnavailable = ServiceReadiness::unavailableStatus;

// Start-up. The running extension, or the exit status when it cannot run (then no listener
// exists): kExitProtectionUnavailable when the file-event client is refused for what the
// system lacks, 1 when it could not be created or subscribed otherwise.
std::expected<std::shared_ptr<Extension>, int> startExtension(ExtensionEnvironment environment);

// File-event observation.
void handleFileEvent(Extension& ext, es::Client& client, const es::Message& message);
// Sets one user's watched folders (an empty list removes them) and reselects the paths
// of the file-event client.
void watch(Extension& ext, const std::vector<std::string>& folders, std::uint32_t user);

// Reselects the file-event client's paths: every user's watched folders and every guarded
// settings folder; the caller holds ext.watchedLock.
void selectWatchedLocked(Extension& ext);

// Settings files. Guards the folder of the user's settings file and the user's journal
// (beside it when `journal` is not given), their folders selected on the file-event client;
// false when it cannot be guarded.
bool guardSettings(Extension& ext, std::uint32_t user, const std::string& policyFile,
                   const std::optional<std::string>& journal = std::nullopt);
// A change in a guarded folder: a tool's change undone and recorded as a refusal for the
// user, another process's accepted (rules waiting for it installed, Protection lifted when
// the accepted setting is off).
void settingsChanged(Extension& ext, const es::Message& message, const SettingsGuard::Change& change);

// Process observation.
void handleProcessEvent(Extension& ext, es::Client& client, const es::Message& message);
// The tracked processes of the tools' runs that are gone from /proc (their exit lost with
// the process events of a full queue) are forgotten: no run is kept alive by them.
void forgetEndedToolProcesses(Extension& ext);
void seedRunningTools(Extension& ext);
// A process traced by `tracer`: when the tracer belongs to an AI tool, the process joins
// it (for the rest of its life) and its facts are worked out again. Answers the tool the
// process now has, or nothing.
std::optional<std::string> joinTracer(Extension& ext, ESProcessKey target, pid_t tracer);
// The run of a process as known now, without waiting: the tracker's, its run's group, its
// ancestors (at most 16 processes examined; the outermost recognised program among them)
// and tracers in /proc; outside every run only once the process events reported
// before `asOf` (zero: now) are applied, otherwise not known.
ESLineage lineageOf(Extension& ext, ESProcessKey process, MonoTime asOf);
ESLineage lineageOf(Extension& ext, pid_t pid);
// The run of the process that made a change (`message`): its own, as lineageOf at the change's
// time; for one that has ended and is of no known run, the run of the process it was forked
// from while that one runs.
ESLineage lineageOfChange(Extension& ext, const es::Message& message);
// When a judgement of an event seen at `seenAt`, whose process's run lineageOf did not know,
// is made again: shortly, for a short while after the event (the run may be on its way);
// past that while, less often, and only while the process events reported before the event
// are still being handled (a busy machine puts them seconds behind); never from `until` on.
// Nothing: the run not being known stands, and so does the judgement of an unknown run.
std::optional<Seconds> lookAgainIn(Extension& ext, MonoTime seenAt, MonoTime until);
std::optional<ProgramAndArguments> programAndArguments(Extension& ext, pid_t of);
// The tool whose run process `pid`, running `program` with `arguments`, starts, by the
// recognition rules (ESToolRules), with what runs known by its file where it can be read:
// /proc/<pid>/exe, and the program the dynamic loader is given, as that process names it.
// A process of a user outside the tests' scope (ExtensionEnvironment::testUsers) starts none:
// its owner is `owner` where its event gave it, else read in /proc.
std::optional<std::string> identifyProcess(Extension& ext, pid_t pid, const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           std::optional<uid_t> owner = std::nullopt, std::string* markedFile = nullptr);
// Whether the execution of `program` (open as `file`, or -1) by `process` could start a run
// (on the event source's reading thread: a few small reads of `file` at most, once per file;
// with the tests' scope, the process's owner read in /proc too).
bool mayStartRun(Extension& ext, pid_t process, std::string_view program, int file);
// The same, told by the arguments the execution was given and the environment it gets
// (ESToolRules::startsRun), the files they name as `process` reaches them.
bool startsRun(Extension& ext, pid_t process, std::string_view program, int file,
               const std::vector<std::string>& arguments, const es::QuietWatch::Environment& environment = {});
std::optional<pid_t> parent(Extension& ext, pid_t of);
// An open of a file of a tool's installed code (`file`) by `pid`, held until this returns (on
// the event source's reading thread): an interpreter outside every run (node, its copies, the
// loader, a program that could not be read) becomes that tool's run, and true is answered; a
// process of a run stays that run's, and any other program (an editor, grep) what it was.
bool openedToolCode(Extension& ext, pid_t pid, int file);
// The tool whose run `process`, held at its execution, was put in as that run's start by
// startsRun: nothing when it is in none, or only in one it belonged to before.
std::optional<std::string> runStartedAtExecution(Extension& ext, pid_t process);

// The AI tools' installed code (ToolCode.cpp). `holdToolCode` looks for the tools' npm
// packages where npm and the other package managers put them for the protected users and the
// system, and in the folders `learnToolPackage` was told of (a run's script lay there), and
// has their entry files held at their opens from then on (Client::holdToolCode). A few calls
// to the filesystem, and the packages' descriptions read, each time (the 2-second turn).
void holdToolCode(Extension& ext);
void learnToolPackage(Extension& ext, const std::string& tool, const std::string& folder);
// The home folders of the protected users, and of the tests' scope.
std::vector<std::string> protectedHomes(Extension& ext);
// The path an open descriptor names now ("" when it cannot be read).
std::string pathOfOpenFile(int fd);

// Provenance. The writes of the runs are heard from the start (when the environment says
// so) on the filesystems of the protected users' folders and of the shared temporary
// folders, except while the quiet holds (no run exists, and an execution that could start
// one is held until `resumeWrites` is done): `watchWrites` follows the runs and the quiet.
// `flushWrites` marks every write heard so far (before an execution is judged).
// `stopWriteWatch` ends it; a group in the store stays there, marked, for the next start.
void startWriteWatch(Extension& ext);
void stopWriteWatch(Extension& ext);
void watchWrites(Extension& ext, bool runs);
void resumeWrites(Extension& ext);
void flushWrites(Extension& ext);

// The quiet (es::QuietWatch): while Protection is on and no AI tool's run exists (none
// tracked, no run's group left, no execution that could start one still unknown), the
// authorisation client watches executions, then, once the process events reported meanwhile
// are handled and a second has gone by, no longer holds the protected folders' accesses;
// it holds them again at once when a run starts. Called every two seconds (utility queue).
void keepQuiet(Extension& ext);
// A run started: the accesses are held again at once (`why` for the log).
void leaveQuiet(Extension& ext, const std::string& why);
// Folders protected from now on: every execution is held before the protection is told, not
// from keepQuiet's next turn (where the holding is kept through a restart).
void holdExecutions(Extension& ext);
// The process events of `pid` reported at `at` (an execution, its end) are handled and
// started no run: an execution of it that lifted the quiet before `at` is known, and once
// every one is, with no run, the accesses are let go again at once.
void knownNoRun(Extension& ext, pid_t pid, MonoTime at);
// Installs the watch on the authorisation client.
void watchForQuiet(Extension& ext);

// Authorisation.
void handleAuthorization(Extension& ext, es::Client& client, const es::MessagePtr& message);
// The quick judgement of an open on the event source's reading thread (es::QuickJudge):
// allows what concerns no rule or what the rules allow for a process whose facts are
// already known, refuses what they refuse whatever the open's modes when no question can
// arise (the refusal is recorded and logged on the utility queue); anything else is left
// to handleAuthorization.
std::optional<es::Answer> judgeQuickly(Extension& ext, const es::Message& message, es::OpenedFileStatus& status);
// The same, with the file's status as the message gives it (its owner; a folder when its
// modes are openRead).
std::optional<es::Answer> judgeQuickly(Extension& ext, const es::Message& message);
// The quick judgement of an opening process (es::QuickProcessJudge), before its file is told:
// true for an untraced process whose facts, already worked out, put it outside every AI
// tool's run, to which the rules refuse nothing.
bool mayOpenAnyFile(Extension& ext, const es::Process& process);
// Whether process `pid`, whose authorisation gets no judgement (`why`: its deadline passed,
// too many wait, its handler failed or left it unanswered, it has no target), is known to be
// outside every AI tool's run: the fact the reason's row answers by (es::Answer::of). Writes
// the answer's line. Never waits.
bool knownOutsideEveryRun(Extension& ext, pid_t pid, es::AnswerReason why);
// What the arguments of process `pid` reach, resolved from its own root and working folder
// as it would resolve them (not known where it sees another tree, or has ended).
ESArgumentFiles filesNamedBy(pid_t pid, const std::vector<std::string>& arguments);

}  // namespace quorrin
