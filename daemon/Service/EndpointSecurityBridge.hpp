#pragma once
// The daemon's only client of the Endpoint Security extension, in parts that share one lock
// (ESBridgeContext):
// - the link (ESBridgeLink): one connection, reopened after a loss at a pace that depends on
//   whether the extension ever answered; every new connection sends the watched folders first;
// - the event pump (ESBridgeEvents): every 5 s (first after 2 s) the events after the last
//   sequence number seen, cached for attribution and journaled (ESBridgeReports);
// - the rules (ESBridgeRules): the rules built from "protection.json" and the blocking zones,
//   sent with their lease at every tick, when the blocking zones change and when the file
//   changes; a read of the file that Protection holds is not waited for;
// - the questions (ESBridgeQuestions): app polls wait here while one poll of the bridge waits
//   at the extension; answers go back; a question nobody listens for is refused;
// - the status (ESBridgeStatus): whether Protection is interrupted, journaled once each way,
//   watched every second on a queue of its own.
// Tool tracker: the extension is the authority on which processes belong to an AI tool's
// run; the bridge asks it about one process and waits a short while for the answer.
//
// The lock is never held while waiting for a reply, sleeping, calling the event store or
// calling an app's reply function.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/Service/ESBridgeContext.hpp"
#include "daemon/Service/ESBridgeEnvironment.hpp"
#include "daemon/Service/ESBridgeEvents.hpp"
#include "daemon/Service/ESBridgeLink.hpp"
#include "daemon/Service/ESBridgeQuestions.hpp"
#include "daemon/Service/ESBridgeRules.hpp"
#include "daemon/Service/ESBridgeStatus.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/PlistValue.hpp"
#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/EndpointSecurity/ESAttribution.hpp"

namespace quorrin {

class EndpointSecurityBridge : public std::enable_shared_from_this<EndpointSecurityBridge> {
public:
    using DictionaryReply = ESBridgeQuestions::DictionaryReply;
    // Says whether the question reached the app's poll (see QuorrinDaemonXPCProtocol).
    using QuestionReply = ESBridgeQuestions::QuestionReply;
    using BooleanReply = ESBridgeQuestions::BooleanReply;
    using Environment = ESBridgeEnvironment;

    static constexpr std::size_t cacheLimit = ESBridgeEvents::cacheLimit;
    static constexpr double firstTick = 2;
    static constexpr double tickInterval = 5;
    static constexpr double appPollTimeout = ESBridgeQuestions::appPollTimeout;
    static constexpr double pumpWatchdog = ESBridgeQuestions::pumpWatchdog;
    static constexpr double nobodyListensAfter = ESBridgeQuestions::nobodyListensAfter;
    static constexpr double watchInterval = ESBridgeQuestions::watchInterval;
    // The link is watched every second, on its own queue (Environment::linkQueue).
    static constexpr double linkWatchInterval = ESBridgeStatus::linkWatchInterval;
    // A read of the settings still unanswered after this is held by the kept groups: the
    // last good settings stand for it.
    static constexpr double settingsReadWait = ESBridgeRules::settingsReadWait;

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

    // --- Protection interrupted (ESBridgeStatus) ---
    static constexpr double outageGrace = ESBridgeStatus::outageGrace;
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
    static constexpr double holdAnswerWait = ESBridgeQuestions::holdAnswerWait;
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

    ESBridgeContext context_;
    ESBridgeLink link_;
    ESBridgeStatus status_;
    ESBridgeRules rules_;
    ESBridgeEvents events_;
    ESBridgeQuestions questions_;
    std::shared_ptr<Timer> keepAlive_;
    std::shared_ptr<Timer> linkWatch_;
};

}  // namespace quorrin
