#pragma once
// The daemon's only client of the Endpoint Security extension.
//
// Link: one connection to the extension's service, reopened after a loss no sooner than
// 2 s (the extension has answered since the bridge was created), 5 s (first 120 s after
// creation) or 30 s; while the extension has never answered, each loss flips the
// privileged option. Every new connection sends the watched folders first.
// Polling: every 5 s (first after 2 s) the bridge asks for the events after the last
// sequence number it saw (waiting at most 0.3 s), caches the file events for attribution,
// and turns catalogued tool launches and exits and refused accesses into activity records.
// Protection: the rules built from "protection.json" and the blocking zones are sent with
// their lease at every tick, when the blocking zones change and when the file changes.
// Questions: app polls wait here while one poll of the bridge waits at the extension;
// answers go back; a question nobody listens for is refused at once. The app going away
// refuses at once too: a question handed to an app process that then ends without answering
// it, and a queued one once no app listens (the last poll's process has ended, or no poll
// for 3 s), are refused by a watch that runs while such questions exist.
// Tool tracker: the extension is the authority on which processes belong to an AI tool's
// run; the bridge asks it about one process and waits a short while for the answer.
//
// One lock guards all changing state; it is never held while waiting for a reply,
// sleeping, calling the event store or calling an app's reply function.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PlistValue.hpp"
#include "platform/xpc/XPC.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/EndpointSecurity/ESAttribution.hpp"
#include "Shared/EndpointSecurity/ESBlockedReports.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "Shared/EndpointSecurity/ESSlowReplies.hpp"
#include "Shared/EndpointSecurity/ESToolSessions.hpp"
#include "Shared/EndpointSecurity/QuorrinESXPCProtocol.hpp"
#include "daemon/Service/HeldFileAccess.hpp"
#include "daemon/Service/ZoneFolders.hpp"

namespace quorrin {

class EndpointSecurityBridge : public std::enable_shared_from_this<EndpointSecurityBridge> {
public:
    using DictionaryReply = std::function<void(PlistValue::Dictionary)>;
    // Says whether the question reached the app's poll (see QuorrinDaemonXPCProtocol).
    using QuestionReply = QuorrinDaemonXPCProtocol::QuestionReply;
    using BooleanReply = std::function<void(bool)>;

    struct Environment {
        Clock clock;  // wall: event instants, question deadlines; monotonic: retry delays
        // Runs the poll timer and the delayed work (question time-outs, watchdogs).
        std::shared_ptr<Scheduler> queue;
        // A new, not yet resumed connection to the extension's service.
        std::function<std::shared_ptr<xpc::Connection>(bool privileged)> connect;
        // The requirement the extension must meet.
        std::string requirement;
        std::function<void(const ActivityEventRecord&)> add;
        // An AI tool removed or replaced the journal: it is rewritten from the store.
        std::function<void()> journalTouched;
        std::string home;           // the user's home folder ($HOME)
        // The settings folder ("protection.json", "sensitive-zones.json") and the data folder
        // (the journal "events.jsonl"), both guarded by the extension; one folder where a
        // layout keeps them together.
        std::string settingsFolder;
        std::string dataFolder;
        // Blocks the calling thread (the attribution retries).
        std::function<void(Seconds)> sleep;
        Seconds pollWait{0.3};
        // Runs the watch of the link (watchInterruption), which touches no file: the settings
        // and the journal lie in protected folders, whose opens the root program's kept groups
        // hold while it is down, so that a thread that reads them may wait as long as the
        // outage. The poll timer's queue when none.
        std::shared_ptr<Scheduler> linkQueue;
        // Reads "protection.json" (safeReadFile when none); run off the caller's thread and
        // waited for settingsReadWait at most (HeldFileAccess).
        HeldFileAccess::Access readSettings;

        // The daemon's: live clock, a utility queue and a queue of the link's own, connections to
        // kQuorrinESMachServiceName, the extension's requirement, the shared event store
        // (written on a queue of its own, so that no thread of the bridge waits for a held
        // write of the journal), $HOME and the Paths folders.
        static Environment live();
    };

    static constexpr std::size_t cacheLimit = 3000;
    static constexpr double firstTick = 2;
    static constexpr double tickInterval = 5;
    static constexpr double appPollTimeout = 20;
    static constexpr double pumpWatchdog = 25;
    static constexpr double nobodyListensAfter = 3;
    static constexpr double watchInterval = 0.25;
    // The link is watched every second, on its own queue (Environment::linkQueue).
    static constexpr double linkWatchInterval = 1;
    // A read of the settings still unanswered after this is held by the kept groups: the
    // last good settings stand for it.
    static constexpr double settingsReadWait = 0.5;

    // The daemon's single bridge, created on first use with Environment::live().
    static EndpointSecurityBridge& shared();
    // A bridge of its own (tests); its poll timer starts at once.
    static std::shared_ptr<EndpointSecurityBridge> create(Environment env);
    ~EndpointSecurityBridge();
    EndpointSecurityBridge(const EndpointSecurityBridge&) = delete;
    EndpointSecurityBridge& operator=(const EndpointSecurityBridge&) = delete;

    // --- link and events ---
    void setWatched(const std::vector<std::string>& paths);
    // The AI tool that the extension saw make such a change of `path` around `at`; blocks
    // the caller (at most 4 polls and 3 short sleeps, with a retry budget shared by all).
    std::optional<ESOrigin> origin(const std::string& path, double at, const ESAttribution::Kinds& kinds);
    // The changes of `path` around `at` that the extension made itself (undoing an AI
    // tool's, putting settings back), as event kinds; none when there is no link.
    ESAttribution::OwnChanges ownChanges(const std::string& path, double at);
    bool isLinked() const;
    // Told on the bridge's queue each time isLinked() changes (not of a first "not linked"),
    // so that nobody has to ask it on a timer.
    void setLinkObserver(std::function<void(bool linked)> observer);
    // One timer tick: renew the rules, poll, report slow replies.
    void tick();

    // --- Protection interrupted ---
    // Protection is interrupted when the rules name folders to protect and the extension has
    // not answered for outageGrace seconds (a restart of it takes well under a second). The
    // interruption is journaled once, at the instant the link was lost ("Protection
    // interrompue", critical), and its end once ("Protection rétablie"), with the texts of
    // ProtectionInterruptionText; the log says it once each way (not at every retry). Its end
    // is a link that has held for outageGrace seconds: a link lost again before that (a crash
    // loop) is the same interruption, told once outageGrace seconds have passed since it began.
    static constexpr double outageGrace = 10;
    // Since when (seconds since 1970) Protection is interrupted; nothing while it is not.
    std::optional<double> interruptedSince() const;
    // Checks the link against the rules: journals an interruption or its end (every second,
    // on the link's queue; it reads no file and waits for nothing).
    void watchInterruption();
    // One event poll; false when no connection can be had now.
    bool refresh();

    // --- Protection rules ---
    void setBlockZones(const std::vector<std::string>& paths);
    // The digest of the zones file contents the blocking zones come from (ESSettingsDigest),
    // sent with the rules from then on.
    void setZonesDigest(const std::string& digest);
    void protectionSettingsChanged();
    // (ok, zones) of the last applied rules on the open connection; nothing otherwise.
    std::optional<std::pair<bool, std::int64_t>> protectionApplied() const;
    void renewProtection();
    // The path with "~" expanded and links resolved as far as it exists. A folder that no
    // longer exists stays under its path: renaming or removing a zone's folder must not lift
    // its protection (its files are still known where they went). Nothing for a relative path.
    // The rules resolve each zone so only when they first see it (ZoneFolders).
    static std::optional<std::string> zoneFolder(const std::string& path, const std::string& home);

    // --- Protection questions ---
    // An app poll. A question whose reply cannot be delivered (the poll's client is gone)
    // is not counted as handed out: it goes to the next poll.
    void nextQuestion(QuestionReply reply);
    void answerQuestion(std::int64_t question, const std::string& answer, BooleanReply reply);
    // The app's user is typing the owner's password for `question`: {"closesAt": its new
    // closing} from the extension, or an empty dictionary (no link, no answer in
    // `holdAnswerWait`, the question closed).
    static constexpr double holdAnswerWait = 3;
    void holdQuestion(std::int64_t question, DictionaryReply reply);

    // --- the extension's tool tracker ---
    struct TrackedTool {
        std::optional<std::string> tool;  // nothing: the process belongs to no AI tool
        bool answered = true;             // false: linked, and no answer within the limit
        bool operator==(const TrackedTool&) const = default;
    };
    // Longer than the extension's own wait for the process events reported before it was
    // asked (2 s), so that a late process event costs no time-out.
    static constexpr double toolAnswerWait = 3;
    // What the extension's tool tracker says of process `pid` started at `version` (its
    // start time); not `answered` when no answer came within `limit` (a time-out, a failed
    // call) over a link that held; nothing when there is no link. Blocks the caller meanwhile.
    std::optional<TrackedTool> toolOfProcess(pid_t pid, std::uint64_t version, Seconds limit = Seconds(toolAnswerWait));

    // For tests and diagnostics.
    std::int64_t lastSequence() const;
    std::size_t cachedEventCount() const;
    bool hasConnection() const;
    std::size_t queuedQuestionCount() const;

private:
    explicit EndpointSecurityBridge(Environment env);
    void startTimer();

    std::shared_ptr<QuorrinESXPCProxy> currentProxy();  // lock held
    std::shared_ptr<QuorrinESXPCProxy> proxy(const std::shared_ptr<xpc::Connection>& connection);
    void connectionLost();  // lock held
    // Posts, on the queue, a check of the link that tells the link observer of a change
    // (with or without the lock held).
    void linkMayHaveChanged();
    void lost();            // takes the lock
    void handlePollReply(std::int64_t pollNumber, std::int64_t askedAfter, const PlistValue::Dictionary& reply);
    // Events the extension dropped from its ring before this daemon (or the one before it)
    // read them: journaled as one warning, "N événements perdus", so that a refusal pushed
    // out by a flood is not silently missing from the history.
    void reportLost(std::int64_t count);
    void reportTool(const ESFileEvent& event);
    // Reads the root program's events now, off the caller's thread (a question answered or
    // closed: its outcome is journaled at once rather than at the next tick).
    void refreshSoon();
    // An access the root program answered by a refusal, or by what the user let through:
    // journaled as what it was and why it ended so.
    void reportAnswered(const ESFileEvent& event);
    static ActivityFacts answeredFacts(const ESFileEvent& event);
    // A new name (hard link) given to a file of a watched folder, which the folder's own
    // events do not show: a creation event whose destination is that name.
    void reportLink(const ESFileEvent& event);
    // The record of an access to the event's file by the event's process.
    ActivityEventRecord accessRecord(const ESFileEvent& event) const;
    bool spendRetry();
    void reportSlowReplies();
    void handOut();
    void pump();
    void handlePumpReply(std::int64_t token, const PlistValue::Dictionary& reply);
    // No app poll whose process runs waits, and the app's last poll has ended with its
    // process, or more than 3 s ago (lock held).
    bool nobodyListens() const;
    // Sends "refuse" for these questions, each logged with `why`.
    void refuseQuestions(const std::vector<std::int64_t>& ids, ESRefusal why);
    // Schedules the watch of handed-out and queued questions unless it already is (lock
    // held); it runs every 0.25 s while there is something to watch.
    void startWatch();
    void checkQuestions();
    void sendWatched(const std::shared_ptr<QuorrinESXPCProxy>& proxy, std::vector<std::string> paths, bool onConnect);
    std::string shownPath(const std::string& path) const;
    double wallNow() const { return env_.clock.wallNow(); }
    MonoTime monoNow() const { return env_.clock.monoNow(); }

    Logger logger_{"fr.quorrin.daemon", "endpointsecurity"};
    Environment env_;
    mutable std::mutex lock_;
    std::shared_ptr<xpc::Connection> connection_;
    std::shared_ptr<QuorrinESXPCProxy> proxy_;
    std::deque<ESFileEvent> cache_;
    std::int64_t lastSeq_ = 0;
    std::vector<std::string> watched_;
    ESToolSessions sessions_;
    std::optional<MonoTime> retryAfter_;
    bool usePrivileged_ = false;
    bool answeredOnce_ = false;  // some connection of this bridge has answered (the retry pace)
    bool linked_ = false;        // the current connection has answered
    std::function<void(bool)> linkObserver_;
    std::optional<bool> linkToldAs_;
    std::shared_ptr<Timer> keepAlive_;
    std::shared_ptr<Timer> linkWatch_;
    MonoTime startedAt_;
    std::optional<std::pair<bool, std::int64_t>> lastApplied_;
    std::int64_t protectionGeneration_ = 0;
    std::optional<MonoTime> retryWindowStart_;
    double retrySpent_ = 0;
    ESSlowReplies slowReplies_;
    std::int64_t questionCount_ = 0;
    std::vector<std::string> blockZones_;
    std::optional<std::vector<std::string>> lastProtected_;
    // The last rules built named folders to protect (renewProtection).
    bool protectionWanted_ = false;
    // Since when the extension has not answered (the link lost, or never had since the
    // start), and whether that was journaled as an interruption.
    std::optional<double> unlinkedSince_;
    bool interruptionJournaled_ = false;
    // Since when the current link has answered, and how many times the link went since the
    // interruption began: a link that came back only for a moment (a program that restarts
    // again and again) does not end it, and counts as interrupted once outageGrace is past.
    std::optional<double> linkedSince_;
    int losses_ = 0;
    void noteLossLocked(double now);
    bool unreachableLogged_ = false;  // "extension injoignable" said for this loss
    ESBlockedReports blockedReports_;
    std::map<std::int64_t, QuestionReply> appWaiters_;
    std::int64_t nextAppWaiter_ = 0;
    std::optional<MonoTime> lastAppAsked_;
    std::vector<ESQuestion> forApp_;
    // The questions an app poll took and has not answered yet, with that poll's process.
    struct Handed {
        QuestionReply::CallerRuns callerRuns;
        double closesAt = 0;
    };
    std::map<std::int64_t, Handed> handedOut_;
    QuestionReply::CallerRuns lastCaller_;  // the process of the last app poll
    bool watching_ = false;
    bool pumping_ = false;
    std::int64_t pumpToken_ = 0;
    // The contents of the last "protection.json" that could be read and parsed: they stand
    // for a file that is removed, unreadable or malformed afterwards.
    std::optional<std::string> lastGoodSettings_;
    std::optional<std::string> zonesDigest_;
    std::string settingsProblem_;  // the last problem logged about the file, empty when none
    bool settingsHeldLogged_ = false;  // a held read said, until a read ends
    // The zones' folders as first seen; renewals take their turn (each forgets the zones it
    // did not ask for).
    std::mutex renewLock_;
    ZoneFolders zoneFolders_;
    HeldFileAccess settingsRead_;
};

}  // namespace quorrin
